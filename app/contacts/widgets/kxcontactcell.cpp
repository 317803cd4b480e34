/*
 * Sizes and paints the rows of a contact tree. sizeHint takes the height from the model, and paint
 * works back from the rectangle it is given, so the picture's side and the text offsets follow the
 * row height. The row's kind decides the drawing: a person goes to drawBuddyWithFrame, another
 * valid kind becomes one line of text. Pixmaps come from the shared cell painting functions.
 */
#include "app/contacts/widgets/kxcontactcell.h"

#include <QPainter>

#include "app/common/widgets/kxrowclip.h"
#include "app/contacts/kxcontacttreemodel.h"
#include "app/contacts/widgets/kxcellpainting.h"

namespace {

bool kxContactCellIsGrey(int presence) { return presence == 0 || presence == 6 || presence == 255; }

// None of these codes is also a grey one, so a greyed head never carries a badge. An empty name
// means no badge.
QString kxContactCellBadge(int presence) {
    if (presence == 3 || presence == 5) return QStringLiteral("status_away");
    if (presence == 4) return QStringLiteral("status_busy");
    return {};
}

}  // namespace

KXContactCell::KXContactCell(QObject* parent) : QStyledItemDelegate(parent) {}

QSize KXContactCell::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    return QSize(option.rect.width(), KXContactTreeModel::rowHeight(index));
}

void KXContactCell::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const KXRowClip clip(*painter, option.rect);
    const bool highlighted = option.state & QStyle::State_Selected;
    if (highlighted) painter->fillRect(option.rect, kxCellSelectionColor());
    const QVariant kind = index.data(KXContactTreeModel::KindRole);
    // An index without a kind gets the selection fill and nothing else.
    if (!kind.isValid()) return;
    const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
    if (kind.toInt() == static_cast<int>(KXContactTreeModel::Kind::Person)) {
        drawBuddyWithFrame(painter, option.rect, index, highlighted, dpr);
        return;
    }
    const QRect frame = option.rect;
    kxCellDrawText(*painter, QRect(frame.x() + 5, frame.y(), frame.width() - 5, frame.height()),
                   index.data(Qt::DisplayRole).toString(), highlighted, true);
}

void KXContactCell::drawBuddyWithFrame(QPainter* painter, const QRect& frame, const QModelIndex& index,
                                       bool highlighted, qreal dpr) const {
    // A 51 pixel row gives a side of 46: the picture covers rows 3 to 48 and the text starts at 46
    // + 9 = 55.
    const int side = frame.height() - 5;
    if (side <= 0) return;
    const QRect picture(frame.x(), frame.y() + 3, side, side);
    const QPixmap border = kxCellNamedPicture(QStringLiteral("contact_bigProfile_border"), side, dpr);
    painter->drawPixmap(picture, border);

    if (m_dataDelegate) {
        // A missing presence reads as 0, which counts as grey.
        const int presence = index.data(KXContactTreeModel::PresenceRole).toInt();
        const bool grey = kxContactCellIsGrey(presence);
        const std::string jid = index.data(KXContactTreeModel::JidRole).toString().toStdString();
        QPixmap head = kxCellRoundedPicture(m_dataDelegate->headImageViewJID(jid, 0, grey), side, dpr);
        if (head.isNull())
            head = grey ? kxCellGreyNamedPicture(QStringLiteral("head_geren_big"), side, dpr)
                        : kxCellNamedPicture(QStringLiteral("head_geren_big"), side, dpr);
        painter->drawPixmap(picture, head);
        const QString badge = kxContactCellBadge(presence);
        // right() and bottom() are the last pixels inside, so with a side of 46 the badge spans 37
        // to 45 and ends flush with the picture's corner.
        if (!badge.isEmpty())
            painter->drawPixmap(QRect(picture.right() - 8, picture.bottom() - 8, 9, 9),
                                kxCellNamedPicture(badge, 9, dpr));
    }

    const int textX = picture.x() + picture.width() + 9;
    const int borderWidth = side;
    kxCellDrawText(*painter, QRect(textX, frame.y() + 5, frame.width() - borderWidth - 9, 15),
                   index.data(KXContactTreeModel::NameRole).toString(), highlighted, false);
    // The signature's box ends 16 pixels before the row's right edge, while the name's box runs up
    // to it.
    const QVariant signature = index.data(KXContactTreeModel::SignatureRole);
    if (signature.isValid())
        kxCellDrawText(*painter, QRect(textX, frame.y() + 30, frame.width() - borderWidth - 25, 15),
                       signature.toString(), highlighted, false);
}
