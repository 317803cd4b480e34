#include "app/contacts/widgets/kxhightlightmenuview.h"

#include <QImage>

#include <QPainter>
#include <algorithm>

#include "app/common/widgets/kxrowclip.h"
#include "app/contacts/kxusersearchresultwindowcontroller.h"
#include "app/contacts/widgets/kxcontactimages.h"

namespace {
// At 32 the separator picture's line is one pixel thick and lies on row 15, which is the row (32 -
// 1) / 2 the constructor copies out.
constexpr int kSearchRowSeparatorSide = 32;
}

KXHightlightMenuView::KXHightlightMenuView(QObject* parent)
    : QStyledItemDelegate(parent),
      m_headStandIn(kxContactImage(QStringLiteral("head_geren_big"), 30)),
      // The line across the middle of the separator picture, stretched to
      // the row's width when drawn.
      m_separator(kxContactImage(QStringLiteral("login_xian"), kSearchRowSeparatorSide)
                      .copy(0, (kSearchRowSeparatorSide - 1) / 2, kSearchRowSeparatorSide, 1)) {}

void KXHightlightMenuView::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    const KXRowClip clip(*painter, option.rect);
    const QRect row = option.rect;
    // In a row narrower than 50 the name's box is held at zero width instead of going negative.
    const int width = row.width();
    // The highlight comes from the model's role, not from the view's selection state in option.
    const bool highlighted = index.data(KXUserSearchResultWindowController::HighlightedRole).toBool();
    const bool contact = index.data(KXUserSearchResultWindowController::ContactRole).toBool();
    painter->save();
    if (highlighted) painter->fillRect(row, option.palette.color(QPalette::Highlight));
    if (contact) {
        painter->drawPixmap(QRect(row.left(), row.top(), width, 1), m_separator);
        // Head and name are both centred 20 pixels below the row's top: 5 + 30 / 2 and 10 + 20 /
        // 2.
        const QRect head(row.left() + 10, row.top() + 5, 30, 30);
        const QImage image = index.data(Qt::DecorationRole).value<QImage>();
        if (!image.isNull())
            painter->drawImage(head, image);
        else
            painter->drawPixmap(head, m_headStandIn);
    }
    // Names come from the directory: drawn as text, never as markup.
    const QRect nameRect(row.left() + 50, row.top() + 10, std::max(0, width - 50), 20);
    painter->setPen(option.palette.color(highlighted ? QPalette::HighlightedText : QPalette::WindowText));
    // The name is elided with option's font metrics, so it has to be painted in the same font to
    // fit its box.
    painter->setFont(option.font);
    const QString name = index.data(Qt::DisplayRole).toString();
    painter->drawText(nameRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                      option.fontMetrics.elidedText(name, Qt::ElideRight, nameRect.width()));
    painter->restore();
}

QSize KXHightlightMenuView::sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const {
    return QSize(option.rect.width(), KXUserSearchResultWindowController::kRowHeight);
}
