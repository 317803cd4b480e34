// The session list's right-click menu: building it for the clicked session,
// its actions with their confirmations, and the leave items following the
// connection.
#include <utility>

#include "app/common/kxsystemalert.h"
#include "app/common/kxtext.h"
#include "app/main/kxsessionlistcontroller.h"
#include "app/storage/services/kxsessiondbservice.h"
#include "platform/mainloop.h"

namespace {
// setLeaveItemsEnabled() picks items by this tag or a higher one. Remove and the separator carry
// 0, so they stay enabled whatever the connection does.
constexpr int kxSessionMenuLeaveTag = 100;
constexpr std::uint64_t kxSessionMenuOfflineKind = 6;
}  // namespace

// The controller owns the menu it returns, and the next click on a valid row replaces it, so the
// pointer must not be kept past that. A row outside the list gives null and leaves the previous
// menu in place.
const KXSessionMenu* KXSessionListController::onRightMouseUp(int row) {
    if (row < 0 || row >= static_cast<int>(m_sessionIDList.size())) return nullptr;
    const KXSessionItem& session = *m_sessionIDList[static_cast<std::size_t>(row)];
    auto menu = std::make_unique<KXSessionMenu>();
    menu->jid = session.jid().value_or("");
    menu->items.push_back({KXSessionMenuItem::Action::RemoveSession, kxText("removeSession"), 0, true});
    menu->items.push_back({KXSessionMenuItem::Action::Separator, std::string(), 0, true});
    const bool online = m_services.currentkind() != kxSessionMenuOfflineKind;
    // A menu gets at most one leave item; for other chat types it ends with the separator.
    if (session.chatType() == KXMessageData::Discussion)
        menu->items.push_back(
            {KXSessionMenuItem::Action::QuitDiscuss, kxText("QuitDiscuss"), kxSessionMenuLeaveTag, online});
    else if (session.chatType() == KXMessageData::Group)
        menu->items.push_back(
            {KXSessionMenuItem::Action::QuitGroup, kxText("QuitGroup"), kxSessionMenuLeaveTag, online});
    m_sessionMenu = std::move(menu);
    return m_sessionMenu.get();
}

// Changes the current menu in place, so the pointer from onRightMouseUp() stays good. The signal
// goes out even when no item carries the leave tag.
void KXSessionListController::setLeaveItemsEnabled(bool enabled) {
    if (!m_sessionMenu) return;
    for (KXSessionMenuItem& item : m_sessionMenu->items)
        if (item.tag >= kxSessionMenuLeaveTag) item.enabled = enabled;
    emit sessionMenuChanged();
}

void KXSessionListController::systemAlert(const std::string& text, const std::string& left, const std::string& right,
                                          std::function<void(int)> completion) {
    kxSystemAlert(m_services.alerts, m_alive, text, left, right, std::move(completion));
}

// The row is looked up again by jid, because the list may have been reordered since the click: a
// session clicked at row 2 and now at row 0 is removed from row 0. One that has left the list
// meanwhile is not deleted from storage here.
void KXSessionListController::removeSession() {
    if (!m_sessionMenu) return;
    const std::string jid = m_sessionMenu->jid;
    const int row = indexWithJID(jid);
    if (row < 0) return;
    if (m_services.sessions) m_services.sessions->deleteSessionWithJID(jid);
    removeRow(row, true);
}

// The answer acts on the jid captured here, so a menu opened for another session while the
// question is up does not change the target. Codes other than 1 do nothing.
void KXSessionListController::quitDiscuss() {
    if (!m_sessionMenu) return;
    const std::string jid = m_sessionMenu->jid;
    auto session = sessionWithJID(jid);
    if (!session) return;
    systemAlert(kxText("Are you sure Quit Discuss"), kxText("Cancel"), kxText("OK"), [this, jid](int code) {
        if (code == 1) m_services.core->quitDiscussion(jid);
    });
}

void KXSessionListController::QuitGroup() {
    if (!m_sessionMenu) return;
    const std::string jid = m_sessionMenu->jid;
    auto session = sessionWithJID(jid);
    if (!session) return;
    // An owner gets a notice with an empty completion and no exit request; any other result goes
    // on to the question.
    if (m_services.core->groupRole(session->detilNode()) == std::optional<std::string>("owner")) {
        systemAlert(kxText("Owner Can't Quit Group"), std::string(), kxText("OK"), [](int) {});
        return;
    }
    systemAlert(kxText("Are you sure Quit Group"), kxText("Cancel"), kxText("OK"), [this, jid](int code) {
        if (code != 1) return;
        m_services.core->exitGroup(jid);
        std::weak_ptr<bool> alive = m_alive;
        // The row goes in a posted task, after this completion has returned. The controller may be
        // gone by then, hence the check of the weak pointer before this is used.
        platform::MainLoop::instance().post([this, alive, jid] {
            if (alive.lock()) removeSessionWithJID(jid);
        });
    });
}
