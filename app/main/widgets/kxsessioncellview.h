#pragma once
// How a session row is painted: the head image (grey for a contact that is
// offline, invisible or without presence; the fixed picture of a group or a
// discussion), the name, the last message, the
// time of the last message, the presence icon (away, busy) and the unread
// badge. Selected rows draw all three texts in white on the selection
// colour; other rows draw the name in black, the last message and the time
// in two greys. Rows are 62 pixels high.
//
// An item delegate over KXSessionListController's roles: the rows are
// painted from the model's values, no widget per row.
#include <QColor>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStyledItemDelegate>

#include <cstdint>

class KXSessionCellView : public QStyledItemDelegate {
    Q_OBJECT

public:
    // Where the parts of a row go, for painting and for tests.
    struct Layout {
        QRect head, name, time, lastMsg, presence, badge;
    };
    struct Colors {
        QColor name, lastMsg, time;
    };

    explicit KXSessionCellView(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    static Layout layoutFor(const QRect& row, std::uint64_t unread);
    // The texts of a row's two lines. A stranger's name (a StrangerAccountRole)
    // keeps its mark whole: after the written name when both fit the name's
    // line, else at the start of the second line, before the last message,
    // the written name alone (shortened) on the first. The mark is drawn a
    // little smaller where that keeps it whole (markFont, down to
    // kMarkPointSize). A mark too wide even then breaks after its account:
    // "(account," follows the written name on the first line (nameMark, in
    // markFont, as small as kAccountPointSize where that leaves some of the
    // written name), the written name shortened for it, and the rest of the
    // mark begins the second. The written name never leaves its line: where
    // it would give way whole (a long account), it keeps the first line and
    // the account takes the second whole (down to kAccountPointSize), the
    // rest of the mark after it as far as it goes. Only an account wider
    // than the second line even so is shortened, in its middle.
    static constexpr qreal kMarkPointSize = 8;
    static constexpr qreal kAccountPointSize = 7;
    struct Texts {
        QString name;
        QString nameMark;  // the mark's head after the written name on the first line, or ""
        QString mark;      // "" when it is on the name's line or there is none; else the mark or its rest
        QFont markFont;
        QString lastMsg;
    };
    static Texts textsFor(const QModelIndex& index, const Layout& layout, const QFont& nameFont,
                          const QFont& smallFont);
    static QFont nameFont(const QFont& base);
    static QFont smallFont(const QFont& base);
    static Colors colorsFor(bool selected);
    // The presence icon's name: "leave_s" for away (3, 5), "busy_s" for do
    // not disturb (4), empty for the rest.
    static QString presenceIconName(std::int64_t presence);
    // Whether the head is shown grey: no presence (0), unavailable (6),
    // invisible (255).
    static bool isGrayHead(std::int64_t presence);
    // A grey copy keeping the alpha.
    static QImage grayImage(const QImage& image);
    // The row's head picture at side by side: a group's or discussion's
    // fixed picture (the model's HeadImageNameRole), else the contact's head
    // image rounded, or a stand-in with the name's first letter.
    static QPixmap headPicture(const QModelIndex& index, int side, qreal devicePixelRatio);
};
