/*
 * A white, focusable pane that stops key combinations from firing shortcuts. Qt offers a key as a
 * ShortcutOverride before it looks for shortcuts, and accepting that event in event() makes it an
 * ordinary key press instead.
 */
#include "app/contacts/widgets/kxmembercollectionview.h"

#include <QKeyEvent>
#include <QPainter>

#include "app/common/widgets/kxfocusmark.h"

KXMemberCollectionView::KXMemberCollectionView(QWidget* parent) : QWidget(parent) {
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents, false);
}

bool KXMemberCollectionView::event(QEvent* event) {
    if (event->type() == QEvent::ShortcutOverride) {
        // Taking the override keeps the shortcut from firing elsewhere; the
        // key itself then does nothing here.
        const auto* key = static_cast<QKeyEvent*>(event);
        // Shift alone is not tested, so shifted typing takes QWidget's normal path.
        if (key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) {
            performKeyEquivalent(key);
            event->accept();
            return true;
        }
    }
    return QWidget::event(event);
}

void KXMemberCollectionView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
    if (hasFocus()) kxDrawFocusMark(painter, rect());
}
