#pragma once
// The application's mark, drawn from the SVG picture that is also installed
// as the desktop's icon "kx" (resources/desktop/kx.svg), compiled in as
// ":/icons/kx.svg" so the build tree and an installed kx show the same icon
// without an icon theme or the toolkit's SVG icon plugin.
//
// Main thread only.
#include <QIcon>
#include <QImage>

// The mark `size` pixels square on a transparent ground; null for a size
// below 1.
QImage kxApplicationIconImage(int size);
// The mark at the sizes desktops ask for, for the windows and the tray.
QIcon kxApplicationIcon();
