// The right pane's state and its transitions.
#include "app/main/kxmainrightview.h"

#include "app/common/kxtext.h"
#include "platform/mainloop.h"

void KXMainRightView::show(KXMainRightViewDisplay::Content content) {
    if (m_display) m_display->showContent(content);
}

void KXMainRightView::setContactsSide(bool contact, bool member, bool app) {
    m_isShowContatctView = contact;
    m_isShowMemberView = member;
    m_isShowAppInfoView = app;
}

void KXMainRightView::setStatus(int status) {
    if (status == m_type) return;
    using Content = KXMainRightViewDisplay::Content;
    switch (status) {
    case 1:
        if (m_isShowChatView)
            show(Content::Chat);
        else
            onShowBackView(1, true);
        break;
    case 2:
        if (m_isShowContatctView)
            show(Content::ContactCard);
        else if (m_isShowMemberView)
            show(Content::MemberList);
        else if (m_isShowAppInfoView)
            show(Content::AppInfo);
        else
            onShowBackView(2, true);
        break;
    case 3:
        show(Content::Chat);
        m_isShowChatView = true;
        break;
    case 4:
    case 5:
        show(Content::ContactCard);
        setContactsSide(true, false, false);
        break;
    case 6:
        show(Content::MemberList);
        setContactsSide(false, true, false);
        break;
    case 7:
        show(Content::AppInfo);
        setContactsSide(false, false, true);
        break;
    default: break;
    }
    m_type = status;
    std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().postDelayed(kRedrawDelay, [this, alive] {
        if (!alive.expired()) reflushView();
    });
}

void KXMainRightView::onShowBackView(int kind, bool isShow) {
    if (kind == 1) {
        m_placeholderText = kxText("no selected session");
        m_type = 1;
        m_isShowChatView = false;
    } else {
        m_placeholderText = kxText("no selected contact");
        setContactsSide(false, false, false);
        m_type = 2;
    }
    if (m_display) m_display->showPlaceholder(m_placeholderText, isShow);
}

void KXMainRightView::reflushView() {
    if (m_display) m_display->reflushView();
}
