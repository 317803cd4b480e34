#pragma once
// Alert sheets, shown one after another per window.
//
// Each alert keeps its own completion: a second sheet asked for a window
// that already shows one waits until the first is answered, and the answer
// of each goes to its own completion. Sheets on different windows do not
// wait for each other. An alert without a window stands on its own
// (application-modal); such alerts also wait for each other.
//
// A completion may ask for another sheet (on any window); it is queued
// behind the sheets already waiting there. When a window is destroyed its
// waiting sheets are dropped without running their completions, and a late
// answer of its open sheet is ignored. A withdrawn sheet goes the same way:
// closed when open, dropped when waiting, its completion never run.
//
// Main thread only: the presenter shows widgets.
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include <QMetaObject>
#include <QObject>
#include <QPointer>

// 1 for the default (right) button, 0 for the alternate (left) one.
using AlertCompletionHanlder = std::function<void(long returnCode)>;

struct KXAlertRequest {
    // The window the sheet belongs to; null for a free-standing alert.
    QPointer<QObject> window;
    std::string message;
    // Shown literally (never read as a format or as markup).
    std::string informativeText;
    int alertStyle = 0;  // kept for callers; not shown
    // Absent or empty: the standard OK button.
    std::optional<std::string> defaultButtonTitle;
    // Absent: no second button.
    std::optional<std::string> alternateButtonTitle;
    // A picture of the application's own beside the text ("icon_tanhao": the
    // warning sign); empty: the standard one.
    std::string iconName;
    // Raised by what the user is typing: the keys that go on coming as the
    // user types on, not yet aware of the sheet, must not answer it.
    bool whileTyping = false;
    // Raised by kx on its own, not in answer to the person (a store's fault,
    // the network gone, a colleague's invitation): it must not take the
    // keys of someone typing elsewhere, nor block their window.
    bool unasked = false;
    // Set by the queue: what withdraw() names the alert by.
    std::uint64_t id = 0;
};

class KXAlertPresenter {
public:
    using Answer = std::function<void(long returnCode)>;
    virtual ~KXAlertPresenter() = default;
    // Shows the alert without waiting for it; calls answer once with 1 (default
    // button) or 0 (alternate button) when the user answers. answer may be
    // called inside show.
    virtual void show(const KXAlertRequest& request, Answer answer) = 0;
    // Closes the shown alert of that id without answering; nothing when it
    // is no longer shown.
    virtual void withdraw(std::uint64_t id) { (void)id; }
};

class KXAlertQueue {
public:
    explicit KXAlertQueue(std::shared_ptr<KXAlertPresenter> presenter = {});
    ~KXAlertQueue();
    KXAlertQueue(const KXAlertQueue&) = delete;
    KXAlertQueue& operator=(const KXAlertQueue&) = delete;

    // The process's queue; the application installs the widget presenter.
    static KXAlertQueue& shared();
    void setPresenter(std::shared_ptr<KXAlertPresenter> presenter);

    // Queues the sheet on the window (null: free-standing) and shows it when
    // the window has none open. Without a presenter the alert is dropped and
    // its completion never runs. Returns the alert's id for withdraw() (0
    // when dropped).
    std::uint64_t showSheetModalForWindow(QObject* window, const std::string& message,
                                          const std::string& informativeText, int alertStyle,
                                          const std::optional<std::string>& defaultButtonTitle,
                                          const std::optional<std::string>& alternateButtonTitle,
                                          AlertCompletionHanlder completion);

    // The same for a request made in full (its window: null for a
    // free-standing alert).
    std::uint64_t show(KXAlertRequest request, AlertCompletionHanlder completion);
    // Takes the alert back: closed when open (the next one of its window
    // shows), dropped when waiting; its completion never runs. Nothing for
    // an id already answered, withdrawn or unknown.
    void withdraw(std::uint64_t id);

    // Sheets open or waiting on the window (null: the free-standing ones).
    std::size_t pendingCount(QObject* window) const;

private:
    struct Pending {
        std::uint64_t id = 0;
        KXAlertRequest request;
        AlertCompletionHanlder completion;
    };
    struct WindowQueue {
        std::deque<Pending> sheets;  // the front is open when `open` is set
        bool open = false;
        QMetaObject::Connection destroyedConnection;
    };

    void showNext(QObject* window);
    void answered(QObject* window, std::uint64_t id, long returnCode);
    void windowDestroyed(QObject* window);

    std::shared_ptr<KXAlertPresenter> m_presenter;
    std::map<QObject*, WindowQueue> m_windows;
    std::uint64_t m_nextId = 1;
    // Tells the presenter's late answers that the queue has gone.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
