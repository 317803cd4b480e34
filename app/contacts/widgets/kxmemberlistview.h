#pragma once
// The right pane's member list as the member view shows it: the group's or
// discussion's name, its second line, the Chat button and the tiles, showing
// a KXMemberListController, on a KXMemberCollectionView named "Members" for
// a screen reader, which takes the keyboard from a click but not from Tab.
// Texts are plain text.
#include "app/contacts/widgets/kxmembercollectionview.h"

class QLabel;
class QPushButton;
class KXMemberGridView;

class KXMemberListController;

class KXMemberListView : public KXMemberCollectionView {
public:
    explicit KXMemberListView(KXMemberListController& controller, QWidget* parent = nullptr);

    QLabel* nameLabel() const { return m_name; }
    QLabel* siginLabel() const { return m_sigin; }
    QPushButton* chatButton() const { return m_click; }
    KXMemberGridView* gridView() const { return m_cv; }

private:
    void showLines();

    KXMemberListController& m_controller;
    QLabel* m_name = nullptr;
    QLabel* m_sigin = nullptr;
    QPushButton* m_click = nullptr;
    KXMemberGridView* m_cv = nullptr;
};
