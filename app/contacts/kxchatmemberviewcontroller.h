#pragma once
// The member list of a group or discussion chat: every member as a tile
// (KXMemberGrid). The chat pane makes it and sets the chat's group or
// discussion as its item.
#include "app/contacts/kxmembergrid.h"

class KXChatMemberViewController : public KXMemberGrid {
    Q_OBJECT

public:
    explicit KXChatMemberViewController(Services services = {}, QObject* parent = nullptr);

    // A group or discussion shows at once with the members the core holds
    // and asks the core for its details; null shows nothing.
    void setItem(const platform::ObjectRef& item) { showMemberList(item); }
    const platform::ObjectRef& item() const { return shownItem(); }

    // The member of the tile chosen, from the choice until the later turn
    // that opens its card and clears the selection; null otherwise.
    const platform::ObjectRef& selectItem() const { return m_selectItem; }
    // A double click on a tile: the tiles show the member's card again by
    // themselves (showCardAgain); nothing more is settled for it, so this
    // does nothing.
    void doubleClick() {}

protected:
    void memberChosen(const platform::ObjectRef& member) override;

private:
    platform::ObjectRef m_selectItem;
};
