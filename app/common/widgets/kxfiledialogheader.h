#pragma once
// The file choosers' detail header, drawn without filling the pixmap cache.
//
// The file system model hands the header of its first column a new 16 by 1
// spacer image at every call, and the header asks at every paint. Each image
// is a new pixmap to the style, which files the copies it draws under the
// pixmap's identity in the shared pixmap cache: an open chooser left a copy
// there at every repaint, all day. The proxy model here passes everything
// through and answers that one question with the same spacer every time.
#include <QIdentityProxyModel>

class QFileDialog;

class KXFileDialogHeaderModel : public QIdentityProxyModel {
public:
    explicit KXFileDialogHeaderModel(QObject* parent = nullptr);

    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
};

// Gives a chooser the proxy model above; the dialog owns it. A new model
// lays the detail header out anew: the Size and Type columns are then made
// wide enough to read. Nothing changes for a dialog that the desktop draws.
void kxUseSharedHeaderSpacer(QFileDialog& dialog);
