#pragma once
// The transfer window's pictures, drawn here by name: the row buttons
// "upload", "download", "cancel" and "finder", the folder "NSFolder", the
// toolbar's "currentTransfer_hightlight", "currentTransfer_normal",
// "recentTransfer_hightlight" and "recentTransfer_normal". An unknown name
// gives a null pixmap. kxFileTypeIcon draws a document with the extension
// on it, for the file types the desktop's icon theme does not name.
#include <QIcon>
#include <QPixmap>
#include <QString>

QPixmap kxFileTransferImage(const QString& name, int side, qreal devicePixelRatio = 1.0);
// The desktop theme's icon of the extension's type when it has one, else
// the drawn document.
QIcon kxFileTypeIcon(const QString& extension, int side);
