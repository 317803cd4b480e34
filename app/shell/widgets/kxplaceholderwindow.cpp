/*
 * Gives an otherwise empty window its title and starting size.
 */
#include "app/shell/widgets/kxplaceholderwindow.h"

KXPlaceholderWindow::KXPlaceholderWindow(QWidget* parent) : QWidget(parent) {
    setWindowTitle(QStringLiteral("kx"));
    resize(360, 240);
}
