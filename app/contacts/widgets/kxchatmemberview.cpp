#include "app/contacts/widgets/kxchatmemberview.h"

#include <QListView>
#include <QVBoxLayout>

#include "app/contacts/kxchatmemberviewcontroller.h"
#include "app/contacts/widgets/kxmembergridview.h"

KXChatMemberView::KXChatMemberView(KXChatMemberViewController& controller, QWidget* parent) : QWidget(parent) {
    m_collectionView = new KXMemberGridView(controller, this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_collectionView);
    // A double click reaches the controller, which does nothing more with it
    // (the tiles show the member's card again themselves).
    QObject::connect(m_collectionView, &QListView::doubleClicked, this, [&controller] { controller.doubleClick(); });
}
