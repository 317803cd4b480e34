#pragma once
#include <memory>

class QWidget;

// A view controller for a transfer pane of its own; nothing makes one (the
// transfer window lists its rows itself). Loading its view makes the plain
// widget every view starts as, once.
class KXFileTransferViewController {
public:
    KXFileTransferViewController();
    ~KXFileTransferViewController();
    QWidget* view();

private:
    std::unique_ptr<QWidget> m_view;
};
