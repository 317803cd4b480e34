#pragma once
// The member list of the main window's right pane: the chosen group's or
// discussion's name, a second line (the group's notice, or the discussion's
// topic again), a Chat button and at most 12 member tiles (KXMemberGrid).
// The main window sets the item when a group or discussion is chosen in the
// groups tab.
//
// It is the main window's member list pane (app/common/kxmemberlistpane.h),
// so the main window's setItem reaches it.
#include <string>

#include "app/common/kxmemberlistpane.h"
#include "app/contacts/kxmembergrid.h"

class KXMemberListController : public KXMemberGrid, public KXMemberListPane {
    Q_OBJECT

public:
    static constexpr int kMaxTiles = 12;

    explicit KXMemberListController(Services services = {}, QObject* parent = nullptr);

    // A group or discussion shows at once with the members the core holds
    // and asks the core for its details; null shows nothing.
    void setItem(platform::ObjectRef item) override;

    // The small head picture of `jid`; while it has none, `data` is kept
    // under the JID in memberViewCache() (replacing what was kept) and the
    // image is null. An empty JID or a null object keeps nothing. Nothing
    // in the client calls it.
    QImage imageWithJID(const std::string& jid, const platform::ObjectRef& data);

    // The name line and the second line, as plain text ("" when absent).
    const std::string& name() const { return m_name; }
    const std::string& sigin() const { return m_sigin; }

signals:
    // name() and sigin() changed.
    void linesChanged();

protected:
    void itemShown() override;

private:
    std::string m_name;
    std::string m_sigin;
};
