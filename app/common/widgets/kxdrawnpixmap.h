#pragma once
// The blank square the windows' drawn pictures are painted on, and the
// close button's pictures the borderless windows share.
#include <QPixmap>
#include <QSize>
#include <QString>

// A transparent square of `side` points at the device pixel ratio (side
// times the ratio pixels across).
QPixmap kxTransparentSquarePixmap(int side, qreal devicePixelRatio);

// The picture of a close-button state by its name ("close_active_color",
// "close_activenokey_color", "close_pd_color", "close_rollover_color"; any
// other is the inactive grey): a disc, crossed when pressed or hovered, the
// 14 x 16 drawing centred at one scale in `size`. Null for an empty size or
// a ratio not above 0.
QPixmap kxCloseButtonPixmap(const QString& name, QSize size, qreal devicePixelRatio);
