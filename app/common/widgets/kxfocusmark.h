#pragma once
// The mark around the control or list row that has the keyboard focus: a
// line two pixels wide inside its rectangle, in the application palette's
// highlight (the colour the style frames a focused field in), with a line
// of the highlighted text's colour one pixel wide inside it, so that the
// mark also shows on a control or row painted in a highlight of its own (a
// blue button, a selected row). It is drawn whenever the focus is there, not
// only after a Tab, so a person using the keyboard sees where the next key
// goes. The application's palette, not the widget's: the lists paint their
// selected row in their own highlight. The application's style draws it for
// every control that asks the style for a focus frame, and for buttons and
// tabs whose base style shows their focus only faintly or not at all; the
// lists that paint their own rows draw it around their current row; the
// lists and text views marked with kxMarkFocusAround() draw it around their
// whole area.
#include <QRect>

class QAbstractScrollArea;
class QPainter;

void kxDrawFocusMark(QPainter& painter, const QRect& rect);

// Marks `area` (a list or a text view that takes the keyboard focus) while
// it has the focus: its viewport is set in by the mark's width on every
// side, and the mark drawn in the band that leaves, where scrolling never
// moves it. Without the focus the band shows the viewport's background.
void kxMarkFocusAround(QAbstractScrollArea* area);
