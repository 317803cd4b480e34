/*
 * Answers a view's questions from the list its function returns at that moment; nothing is cached,
 * so each change must be announced through the begin/end pairs or rowChanged, or the view keeps
 * showing the old rows.
 */
#include "app/filetransfer/kxfiletransferwindowcontroller_model.h"

#include "app/common/kxbiditext.h"
#include "app/filetransfer/kxfiletransferrecord.h"

KXFileTransferListModel::KXFileTransferListModel(std::function<const platform::Array&()> rows)
    : m_rows(std::move(rows)) {}

int KXFileTransferListModel::rowCount(const QModelIndex& parent) const {
    // A row has no children; without this zero a tree view would find the whole list again under
    // each row.
    if (parent.isValid()) return 0;
    return static_cast<int>(m_rows().size());
}

QVariant KXFileTransferListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.column() != 0) return {};
    const platform::Array& rows = m_rows();
    if (index.row() < 0 || static_cast<std::size_t>(index.row()) >= rows.size()) return {};
    switch (role) {
    case Qt::DisplayRole: return QString::fromStdString(kxVisibleBidi(KXFileTransferRecord::name(rows[index.row()])));
    case kRowRole: return index.row();
    default: return {};
    }
}

void KXFileTransferListModel::rowChanged(int row) {
    if (row < 0 || row >= rowCount()) return;
    const QModelIndex changed = index(row, 0);
    emit dataChanged(changed, changed);
}
