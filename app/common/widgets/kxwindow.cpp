#include "app/common/widgets/kxwindow.h"

KXWindow::KXWindow(QWidget* parent, Qt::WindowFlags flags) : QWidget(parent, flags | Qt::Window) {
    // A frameless window still takes the focus when shown.
    setAttribute(Qt::WA_ShowWithoutActivating, false);
    setFocusPolicy(Qt::StrongFocus);
}
