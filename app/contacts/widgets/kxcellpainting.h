#pragma once
// Painting shared by the list cells: the flat selection fill, pictures by
// name or from images with rounded corners (each kept once per size in the
// process's pixmap cache), and one line of plain text elided to its box.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QRect>
#include <QString>

class QPainter;

// The selected row's colour.
QColor kxCellSelectionColor();
// kxContactImage(name, side, dpr), drawn once per name and size.
QPixmap kxCellNamedPicture(const QString& name, int side, qreal dpr);
// The picture scaled to side with rounded corners, made once per picture.
QPixmap kxCellRoundedPicture(const QImage& image, int side, qreal dpr);
// The grey copy of a named picture, made once per name and size.
QPixmap kxCellGreyNamedPicture(const QString& name, int side, qreal dpr);
// One line of text, never read as markup, elided at its end to box's width.
void kxCellDrawText(QPainter& painter, const QRect& box, const QString& text, bool highlighted, bool plainFont,
                    int alignment = Qt::AlignLeft | Qt::AlignVCenter);
