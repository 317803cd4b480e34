#pragma once
// The rows of the transfer window's shown list as an item model: one
// column, one item per row; the display text is the row's name and
// kRowRole gives the row's index. The controller tells it each change as
// narrowly as it happens (rows inserted or removed, one row changed); the
// whole list is reset only when the shown list switches or is emptied.
#include <QAbstractListModel>

#include <functional>

#include "platform/value.h"

class KXFileTransferListModel : public QAbstractListModel {
public:
    static constexpr int kRowRole = Qt::UserRole + 1;

    // `rows` gives the shown list at each call.
    explicit KXFileTransferListModel(std::function<const platform::Array&()> rows);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The controller's side: wraps each change of the shown list.
    void beginInsert(int first, int last) { beginInsertRows(QModelIndex(), first, last); }
    void endInsert() { endInsertRows(); }
    void beginRemove(int first, int last) { beginRemoveRows(QModelIndex(), first, last); }
    void endRemove() { endRemoveRows(); }
    void beginReset() { beginResetModel(); }
    void endReset() { endResetModel(); }
    void rowChanged(int row);

private:
    std::function<const platform::Array&()> m_rows;
};
