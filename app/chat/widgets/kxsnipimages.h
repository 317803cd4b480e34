#pragma once
// The capture toolbar's pictures, drawn here: "snip_ellipse", "snip_rect",
// "snip_save", "snip_cancel", "snip_accept" and their hover forms with
// "_click" (the same mark on a lit round plate). Unknown names give a null
// pixmap.
#include <QPixmap>
#include <QString>

QPixmap kxSnipImage(const QString& name, int side, qreal devicePixelRatio);
