#include "app/common/widgets/kxfiledialogheader.h"

#include <QFileDialog>
#include <QPixmap>

KXFileDialogHeaderModel::KXFileDialogHeaderModel(QObject* parent) : QIdentityProxyModel(parent) {}

QVariant KXFileDialogHeaderModel::headerData(int section, Qt::Orientation orientation, int role) const {
    QVariant value = QIdentityProxyModel::headerData(section, orientation, role);
    if (role != Qt::DecorationRole || !value.isValid()) return value;
    // One spacer for every chooser, of the size the file model gives.
    static const QPixmap spacer = [&] {
        QSize size(16, 1);
        if (value.canConvert<QImage>()) size = value.value<QImage>().size();
        QPixmap made(size);
        made.fill(Qt::transparent);
        return made;
    }();
    return spacer;
}

void kxUseSharedHeaderSpacer(QFileDialog& dialog) { dialog.setProxyModel(new KXFileDialogHeaderModel(&dialog)); }
