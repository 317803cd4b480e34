/*
 * Makes one plain widget on first request and owns it; destruction sits here, where QWidget is
 * complete.
 */
#include "app/filetransfer/widgets/kxfiletransferviews.h"

#include <QWidget>

KXFileTransferViewController::KXFileTransferViewController() = default;
KXFileTransferViewController::~KXFileTransferViewController() = default;

QWidget* KXFileTransferViewController::view() {
    if (!m_view) m_view = std::make_unique<QWidget>();
    return m_view.get();
}
