#pragma once
// The mark around the control or list row that has the keyboard focus: a
// line two pixels wide inside its rectangle, in the application palette's
// highlight (the colour the style frames a focused field in), drawn whenever
// the focus is there, not only after a Tab, so a person using the keyboard
// sees where the next key goes. The application's palette, not the
// widget's: the lists paint their selected row in their own highlight. The
// application's style draws it for every control that asks the style for a
// focus frame; the lists that paint their own rows draw it around their
// current row.
#include <QRect>

class QPainter;

void kxDrawFocusMark(QPainter& painter, const QRect& rect);
