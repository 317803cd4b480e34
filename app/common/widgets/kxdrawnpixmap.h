#pragma once
// The blank square the windows' drawn pictures are painted on.
#include <QPixmap>

// A transparent square of `side` points at the device pixel ratio (side
// times the ratio pixels across).
QPixmap kxTransparentSquarePixmap(int side, qreal devicePixelRatio);
