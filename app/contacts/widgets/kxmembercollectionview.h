#pragma once
// The member view of the main window's right pane: the view of the right
// pane's member list (KXMemberListView lays its lines, Chat button and tiles
// on it). It takes the keyboard focus (showing the focus mark while it has
// it) and the first click of an inactive window, fills itself with white
// and swallows every key combination offered to it or to a view inside it
// as a shortcut, so none goes further.
#include <QWidget>

class QKeyEvent;

class KXMemberCollectionView : public QWidget {
    Q_OBJECT
public:
    explicit KXMemberCollectionView(QWidget* parent = nullptr);
    // Consumed without effect.
    bool performKeyEquivalent(const QKeyEvent* event) {
        (void)event;
        return true;
    }

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};
