#pragma once
// The rows of the organisation and friend lists. A department or contact
// group row is its name with its online and total counts ("Name(3/12)") in
// one line; a person row is the bordered, rounded head picture with a
// presence badge (away or busy) or in grey (none, offline, appear offline),
// the name and, when set, the signature. Texts are painted as plain text.
//
// Heights come from the row kind: 18 for a department, 51 for a person.
// Head pictures come from dataDelegate (not owned); without one only the
// border is drawn, and a person without a picture gets the stand-in head.
//
// KXOrganzationView is the outline class the organisation tab shows its
// rows in; it behaves as KXOutineView does.
#include <QStyledItemDelegate>

#include "app/common/widgets/kxoutineview.h"

class KXHeadImageDataDelegate;

class KXContactCell : public QStyledItemDelegate {
public:
    explicit KXContactCell(QObject* parent = nullptr);

    KXHeadImageDataDelegate* dataDelegate() const { return m_dataDelegate; }
    void setDataDelegate(KXHeadImageDataDelegate* delegate) { m_dataDelegate = delegate; }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

private:
    void drawBuddyWithFrame(QPainter* painter, const QRect& frame, const QModelIndex& index, bool highlighted,
                            qreal dpr) const;

    KXHeadImageDataDelegate* m_dataDelegate = nullptr;
};

class KXOrganzationView : public KXOutineView {
public:
    using KXOutineView::KXOutineView;
};
