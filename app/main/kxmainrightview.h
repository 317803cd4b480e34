#pragma once
// What the main window's right pane shows, as a state: one of the chat, the
// contact card, the member list, the application card or a placeholder text.
// The flags remember the last content of each side, so that going back from
// the contacts side (status 2) to the sessions side (status 1) and back brings
// each side's content back.
//
// Statuses (setStatus, statusType):
//   1 sessions side: the chat if it was shown, else "no selected session"
//   2 contacts side: the contact card, else the member list, else the
//     application card (whichever is remembered), else "no selected contact"
//   3 the chat   4, 5 the contact card   6 the member list   7 the app card
// Any other status changes no content and is still reported and redrawn.
//
// A widget shows the state through KXMainRightViewDisplay. Main thread only;
// the redraw after a change runs 0.2 s later on platform::MainLoop.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

class KXMainRightViewDisplay {
public:
    enum class Content { Chat, ContactCard, MemberList, AppInfo };
    virtual ~KXMainRightViewDisplay() = default;
    // Replaces whatever is shown by the content view, sized to the pane.
    virtual void showContent(Content content) = 0;
    // With rebuild, replaces whatever is shown by the placeholder (picture
    // and text); without, only the placeholder's text changes and the
    // current view stays.
    virtual void showPlaceholder(const std::string& text, bool rebuild) = 0;
    virtual void reflushView() = 0;
};

class KXMainRightView {
public:
    static constexpr std::chrono::milliseconds kRedrawDelay{200};

    explicit KXMainRightView(KXMainRightViewDisplay* display = nullptr) : m_display(display) {}
    KXMainRightView(const KXMainRightView&) = delete;
    KXMainRightView& operator=(const KXMainRightView&) = delete;

    // Not owned; null shows nothing (the state still changes).
    void setDisplay(KXMainRightViewDisplay* display) { m_display = display; }
    KXMainRightViewDisplay* display() const { return m_display; }

    // The same status again changes nothing and schedules no redraw.
    void setStatus(int status);
    int statusType() const { return m_type; }
    // kind 1: "no selected session" (forgets the chat); any other kind: "no
    // selected contact" (forgets the contacts side). isShow: show it now,
    // else only the text and the memory change. No delayed redraw.
    void onShowBackView(int kind, bool isShow);
    void reflushView();

    bool isShowChatView() const { return m_isShowChatView; }
    bool isShowContatctView() const { return m_isShowContatctView; }
    bool isShowMemberView() const { return m_isShowMemberView; }
    bool isShowAppInfoView() const { return m_isShowAppInfoView; }
    // The placeholder text last set (empty before the first one).
    const std::string& placeholderText() const { return m_placeholderText; }

private:
    void show(KXMainRightViewDisplay::Content content);
    void setContactsSide(bool contact, bool member, bool app);

    KXMainRightViewDisplay* m_display = nullptr;
    int m_type = 0;
    bool m_isShowChatView = false;
    bool m_isShowContatctView = false;
    bool m_isShowMemberView = false;
    bool m_isShowAppInfoView = false;
    std::string m_placeholderText;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
