#pragma once
// The member view of the main window's right pane: takes the keyboard
// focus and the first click of an inactive window, fills itself with white
// and swallows every key combination offered to it as a shortcut, so none
// goes further.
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
