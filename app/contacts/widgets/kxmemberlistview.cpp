#include "app/contacts/widgets/kxmemberlistview.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/common/kxtext.h"
#include "app/contacts/kxmemberlistcontroller.h"
#include "app/contacts/widgets/kxmembergridview.h"

KXMemberListView::KXMemberListView(KXMemberListController& controller, QWidget* parent)
    : KXMemberCollectionView(parent), m_controller(controller) {
    setAccessibleName(QString::fromStdString(kxText("member")));
    m_name = new QLabel(this);
    m_name->setTextFormat(Qt::PlainText);
    QFont nameFont = m_name->font();
    nameFont.setPointSizeF(nameFont.pointSizeF() * 1.3);
    nameFont.setBold(true);
    m_name->setFont(nameFont);
    m_sigin = new QLabel(this);
    m_sigin->setTextFormat(Qt::PlainText);
    m_sigin->setStyleSheet(QStringLiteral("color: #777777;"));
    m_click = new QPushButton(QString::fromStdString(kxText("Chat")), this);
    m_click->setStyleSheet(
        QStringLiteral("QPushButton { color: white; background: #3d8fe0; border: none;"
                       " border-radius: 4px; padding: 5px 18px; }"));
    m_cv = new KXMemberGridView(controller, this);

    auto* header = new QHBoxLayout;
    auto* lines = new QVBoxLayout;
    lines->addWidget(m_name);
    lines->addWidget(m_sigin);
    header->addLayout(lines, 1);
    header->addWidget(m_click, 0, Qt::AlignVCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 12);
    layout->addLayout(header);
    layout->addSpacing(12);
    layout->addWidget(m_cv, 1);
    // A click gives the view the keyboard; Tab passes it by for the Chat
    // button and the tiles, where keys act.
    setFocusPolicy(Qt::ClickFocus);

    connect(m_click, &QPushButton::clicked, this, [this] { m_controller.onOpenChat(); });
    connect(&controller, &KXMemberListController::linesChanged, this, [this] { showLines(); });
    showLines();
}

void KXMemberListView::showLines() {
    // Long names stay on one line; the label clips them.
    m_name->setText(QString::fromStdString(m_controller.name()));
    m_sigin->setText(QString::fromStdString(m_controller.sigin()));
}
