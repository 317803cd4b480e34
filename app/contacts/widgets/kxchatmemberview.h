#pragma once
// The chat pane's member list: every member's tile, showing a
// KXChatMemberViewController; the grid fills the view.
#include <QWidget>

class KXChatMemberViewController;
class KXMemberGridView;

class KXChatMemberView : public QWidget {
public:
    explicit KXChatMemberView(KXChatMemberViewController& controller, QWidget* parent = nullptr);
    KXMemberGridView* collectionView() const { return m_collectionView; }

private:
    KXMemberGridView* m_collectionView = nullptr;
};
