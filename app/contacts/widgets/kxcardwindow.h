#pragma once
// What the card windows share: a frameless, translucent window whose whole
// light-grey content view drags it, with the borderless windows' close
// button (kxwindowclosebutton.h) and Escape closing it too, and the drawing
// of a card's picture and texts.
#include <QPixmap>
#include <QPoint>
#include <QSize>
#include <QWidget>

#include <string>

#include "app/common/widgets/kxwindowclosebutton.h"
#include "app/contacts/kxcardpicture.h"

class KXBaseView;
class QPushButton;
class QLabel;

// The picture at `side` points: the image, or without one the named picture
// of the image lookup, greyed (the image) and clipped to a disc as asked.
QPixmap kxCardPixmap(const KXCardPicture& picture, int side, qreal devicePixelRatio = 1.0);

// Shows a text from the network or the stores as plain text, never as
// markup: with `elide`, on one line cut to the label's width with the whole
// text (escaped) as its tooltip.
void kxCardSetPlainText(QLabel* label, const std::string& text, bool elide);

// The cards' open or chat button: the localized "Chat", white on blue.
QPushButton* kxCardChatButton(QWidget* parent);

class KXCardWindow : public QWidget {
public:
    KXCardWindow(QSize size, QWidget* parent = nullptr);

    KXBaseView* contentView() const { return m_content; }
    // Shows the window in front, kept above the window it belongs to (the
    // main window); the first time centred on it and fully on its screen,
    // so it does not open in a screen corner. Later showings keep where the
    // user dragged it.
    void showInFront();
    KXWindowCloseButton* closeButton() const { return m_closeButton; }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    KXBaseView* m_content = nullptr;
    KXWindowCloseButton* m_closeButton = nullptr;
    bool m_dragging = false;
    bool m_placed = false;
    QPoint m_dragOffset;
};
