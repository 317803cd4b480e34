#pragma once
// Typed notices on a notification centre. A notice is a small struct that
// names itself once:
//
//     struct KXChatImageDidDownload {
//         static constexpr std::string_view kName = "chatImageDidDownload";
//         std::string uuid;
//         std::string type;
//     };
//
//     platform::post(center, KXChatImageDidDownload{uuid, type});
//     platform::observe<KXChatImageDidDownload>(center, [](const KXChatImageDidDownload& notice) { ... });
//
// The notice travels under its name as the notification's object, so the
// name still reaches observers of every name; a typed observer is called
// only for a notice of its own type, never for a string-named post of the
// same name.
#include <concepts>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"

namespace platform {

template <class T>
concept Notice = std::copy_constructible<T> && requires {
    { T::kName } -> std::convertible_to<std::string_view>;
};

// The object a typed post carries.
template <Notice T>
class NoticeBox final : public Object {
public:
    explicit NoticeBox(T notice) : m_notice(std::move(notice)) {}
    const T& notice() const { return m_notice; }

private:
    const T m_notice;
};

// The notice a notification carries, or null when it carries another kind.
template <Notice T>
const T* noticeOf(const Notification& notification) {
    const auto* box = dynamic_cast<const NoticeBox<T>*>(notification.object.get());
    return box ? &box->notice() : nullptr;
}

// Posts the notice under its name, on the calling thread.
template <Notice T>
void post(NotificationCenter& center, T notice) {
    center.post(std::string(T::kName), std::make_shared<NoticeBox<T>>(std::move(notice)));
}

// Posts the notice on the process's centre on the main thread: at once when
// called there, otherwise queued to it without waiting.
template <Notice T>
void postOnMainThread(T notice) {
    MainLoop& loop = MainLoop::instance();
    if (loop.isMainThread()) {
        post(NotificationCenter::defaultCenter(), std::move(notice));
        return;
    }
    loop.post([notice = std::move(notice)] { post(NotificationCenter::defaultCenter(), notice); });
}

// Observes notices of type T; the token removes the observer as any other.
template <Notice T>
NotificationCenter::ObserverToken observe(NotificationCenter& center, std::function<void(const T&)> handler) {
    if (!handler) return 0;
    return center.addObserver(std::string(T::kName), [handler = std::move(handler)](const Notification& notification) {
        if (const T* notice = noticeOf<T>(notification)) handler(*notice);
    });
}

}  // namespace platform
