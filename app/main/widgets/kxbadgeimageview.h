#pragma once
// The unread badge: a red rounded background with the count in white ("99+"
// from 100, no text at 0) and, optionally, an image drawn over it in
// bagdeRect. The session rows paint the same badge through paintBadge.
#include <QPixmap>
#include <QRectF>
#include <QString>
#include <QWidget>

#include <cstdint>

class QPainter;

class KXBadgeImageView : public QWidget {
    Q_OBJECT

public:
    explicit KXBadgeImageView(QWidget* parent = nullptr);

    std::uint64_t number() const { return m_number; }
    // Stores and redraws.
    void setNumber(std::uint64_t number);
    QPixmap badgeImage() const { return m_badgeImage; }
    void setBadgeImage(const QPixmap& image);
    QRectF bagdeRect() const { return m_bagdeRect; }
    void setBagdeRect(const QRectF& rect);

    // "" for 0, the number up to 99, "99+" from 100.
    static QString badgeText(std::uint64_t number);
    // The badge's width for a count at the given height (wider for more
    // digits, never narrower than a circle).
    static qreal badgeWidth(std::uint64_t number, qreal height);
    // Background and text into rect; the image over them when given and
    // imageRect is not empty.
    static void paintBadge(QPainter& painter, const QRectF& rect, std::uint64_t number,
                           const QPixmap& image = QPixmap(), const QRectF& imageRect = QRectF());

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint64_t m_number = 0;
    QPixmap m_badgeImage;
    QRectF m_bagdeRect;
};
