/*
 * Sets up a translucent tool window at a given rectangle that shows without activation; the
 * shorter constructor delegates to the other, which applies its own fixed flags.
 */
#include "app/common/widgets/kxcustommenuwindow.h"

KXCustomMenuWindow::KXCustomMenuWindow(const QRect& contentRect, QWidget* parent)
    : KXCustomMenuWindow(contentRect, Qt::Tool, parent) {}

KXCustomMenuWindow::KXCustomMenuWindow(const QRect& contentRect, Qt::WindowFlags /*flags*/, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus) {
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(false);
    setGeometry(contentRect);
}
