#include "app/common/widgets/kxfiledialogheader.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QHeaderView>
#include <QPixmap>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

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

void kxUseSharedHeaderSpacer(QFileDialog& dialog) {
    dialog.setProxyModel(new KXFileDialogHeaderModel(&dialog));
    // The detail view's columns as a person reads them: a size such as
    // "1023.99 MB" and a type such as "plain text document" whole, beside the
    // header's margins and sort mark.
    auto* tree = dialog.findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!tree || tree->header()->count() < 3) return;
    QHeaderView* header = tree->header();
    const QFontMetrics metrics(tree->font());
    const int padding = 2 * tree->style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, header) +
                        tree->style()->pixelMetric(QStyle::PM_HeaderMarkSize, nullptr, header) + 12;
    const int size = metrics.horizontalAdvance(QStringLiteral("1023.99 MB")) + padding;
    const int type = metrics.horizontalAdvance(QStringLiteral("plain text document")) + padding;
    const int added = std::max(0, size - header->sectionSize(1)) + std::max(0, type - header->sectionSize(2));
    header->resizeSection(1, std::max(header->sectionSize(1), size));
    header->resizeSection(2, std::max(header->sectionSize(2), type));
    // The room comes from the name's column, so the date stays in view.
    const int name = metrics.horizontalAdvance(QStringLiteral("a name of twenty letters"));
    header->resizeSection(0, std::max(name, header->sectionSize(0) - added));
}
