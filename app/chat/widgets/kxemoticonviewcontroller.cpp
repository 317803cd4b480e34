// The emoticon picker's popup grid.
#include "app/chat/widgets/kxemoticonviewcontroller.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

#include "app/chat/kxemoticon.h"

namespace {

// The popup draws one page of pictures and turns a press and release on the same cell into a call
// of the controller's emotionMatrixClicked. It copies neither the controller nor the page, so both
// must outlive it.
class KXEmoticonGridPopup : public QWidget {
public:
    KXEmoticonGridPopup(KXEmoticonViewController& controller, const std::vector<std::shared_ptr<KXEmoticon>>& page)
        : QWidget(nullptr, Qt::Popup | Qt::FramelessWindowHint), m_controller(controller), m_page(page) {
        // The click that closes the popup is not handed on: a click on the
        // emoticon button while the picker is open only closes it.
        setAttribute(Qt::WA_NoMouseReplay);
        setFixedSize(KXEmoticonViewController::pageWidth, KXEmoticonViewController::pageHeight);
        setMouseTracking(false);
    }

    // The cell under a point as (row, column); (-1, -1) outside the cells.
    static std::pair<int, int> cellAt(const QPoint& point) {
        // A cell and the gap after it make 31 pixels. x = 30 gives column 0 with remainder 30,
        // which is the gap and no cell; x = 31 is the first pixel of column 1.
        constexpr int pitch = KXEmoticonViewController::cellSide + 1;
        if (point.x() < 0 || point.y() < 0) return {-1, -1};
        const int column = point.x() / pitch;
        const int row = point.y() / pitch;
        if (column >= KXEmoticonViewController::numberOfColumn || row >= KXEmoticonViewController::numberOfRow ||
            point.x() % pitch == KXEmoticonViewController::cellSide ||
            point.y() % pitch == KXEmoticonViewController::cellSide) {
            return {-1, -1};
        }
        return {row, column};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        constexpr int side = KXEmoticonViewController::cellSide;
        QPainter painter(this);
        painter.fillRect(rect(), QColor(240, 240, 240));
        for (int row = 0; row < KXEmoticonViewController::numberOfRow; ++row) {
            for (int column = 0; column < KXEmoticonViewController::numberOfColumn; ++column) {
                const QRect cell(column * (side + 1), row * (side + 1), side, side);
                const bool pressed = m_pressed == std::make_pair(row, column);
                painter.fillRect(cell, pressed ? QColor(200, 215, 240) : QColor(Qt::white));
                // Cells are filled row by row: row 1, column 2 shows record 1 * 11 + 2 = 13. Cells
                // beyond the last record keep their plain background.
                const std::size_t k = std::size_t(row * KXEmoticonViewController::numberOfColumn + column);
                if (k >= m_page.size()) continue;
                const QImage& image = m_page[k]->image();
                // Scaled down to the cell when larger, never up.
                QSizeF size = image.deviceIndependentSize();
                // The aspect ratio is kept: a 60 x 40 picture becomes 30 x 20.
                if (size.width() > side || size.height() > side) size.scale(side, side, Qt::KeepAspectRatio);
                const QRectF target(cell.center().x() + 0.5 - size.width() / 2,
                                    cell.center().y() + 0.5 - size.height() / 2, size.width(), size.height());
                painter.drawImage(target, image);
            }
        }
        // A frame over the outer cells' edges, so the picker stands apart
        // from a white input beneath it.
        painter.setPen(QColor(180, 180, 180));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
    void mousePressEvent(QMouseEvent* event) override {
        // An open popup also receives presses made outside it. QWidget's own handler closes a
        // popup on such a press, so it must be called here.
        if (!rect().contains(event->position().toPoint())) {
            QWidget::mousePressEvent(event);
            return;
        }
        m_pressed = cellAt(event->position().toPoint());
        update();
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        const auto released = cellAt(event->position().toPoint());
        // The pressed cell is copied and cleared before the controller is called, so no highlight
        // is left over if the delegate closes the picker during the call.
        const auto pressed = m_pressed;
        m_pressed = {-1, -1};
        update();
        // Sliding to another cell before release cancels the choice. The test for a row of at
        // least 0 is needed because a press and a release in gaps both give (-1, -1) and would
        // compare equal.
        if (event->button() == Qt::LeftButton && pressed == released && released.first >= 0) {
            m_controller.emotionMatrixClicked(released.first, released.second);
        }
    }

private:
    KXEmoticonViewController& m_controller;
    // Refers into the controller's m_data, which is filled in its constructor and must not be
    // changed while the popup exists.
    const std::vector<std::shared_ptr<KXEmoticon>>& m_page;
    std::pair<int, int> m_pressed{-1, -1};
};

}  // namespace

// Cuts the table into pages of 55, the last one taking the rest: 60 records would give pages of 55
// and 5. An empty table gives no page at all, which the other methods check for.
KXEmoticonViewController::KXEmoticonViewController() {
    const std::size_t pageSize = std::size_t(numberOfRow * numberOfColumn);
    const auto all = KXEmoticon::allEmotions();
    for (std::size_t start = 0; start < all.size(); start += pageSize) {
        m_data.emplace_back(all.begin() + std::ptrdiff_t(start),
                            all.begin() + std::ptrdiff_t(std::min(all.size(), start + pageSize)));
    }
}

KXEmoticonViewController::~KXEmoticonViewController() {
    if (QCoreApplication::instance() && m_popover) delete m_popover.data();
}

KXEmoticonViewController& KXEmoticonViewController::sharedInstance() {
    static KXEmoticonViewController shared;
    return shared;
}

void KXEmoticonViewController::makePopoverIfNeeded() {
    // The QPointer turns null if the popup is destroyed elsewhere, and the next display then makes
    // a new one.
    if (m_popover || m_data.empty()) return;
    m_popover = new KXEmoticonGridPopup(*this, m_data[std::size_t(currentPage())]);
}

QWidget* KXEmoticonViewController::popup() const { return m_popover.data(); }

bool KXEmoticonViewController::isShown() const { return m_popover && m_popover->isVisible(); }

void KXEmoticonViewController::closeEmotionDialog() {
    if (m_popover) m_popover->hide();
}

void KXEmoticonViewController::displayEmotionDialogForView(QWidget* view, const QRect& rect) {
    makePopoverIfNeeded();
    if (!m_popover || !view) return;
    const QPoint topLeft = view->mapToGlobal(rect.topLeft());
    // The popup's last row lies directly above rect: with rect's top at 500 it starts at 500 - 154
    // = 346 and ends at 499.
    QPoint position(topLeft.x(), topLeft.y() - pageHeight);
    const QScreen* screen = view->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    if (available.isValid()) {
        // bottomLeft() is still inside rect, so one more pixel puts the popup directly below it.
        if (position.y() < available.top()) position.setY(view->mapToGlobal(rect.bottomLeft()).y() + 1);
        // Keeps the popup within the screen's width. The inner qMax keeps the upper bound from
        // falling below the lower one on a screen narrower than the popup, as qBound requires.
        position.setX(qBound(available.left(), position.x(), qMax(available.left(), available.right() - pageWidth)));
    }
    m_popover->move(position);
    m_popover->show();
}

void KXEmoticonViewController::emotionMatrixClicked(int row, int column) {
    // This method is public, so it checks the cell itself and does not rely on the popup's cellAt.
    if (row < 0 || column < 0 || row >= numberOfRow || column >= numberOfColumn || m_data.empty()) return;
    const auto& page = m_data[std::size_t(currentPage())];
    const std::size_t k = std::size_t(row * numberOfColumn + column);
    if (k >= page.size() || !m_delegate) return;
    m_delegate->emotionTable(this, *page[k]);
}
