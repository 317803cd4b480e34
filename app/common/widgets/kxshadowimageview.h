#pragma once
// A picture scaled to the view's whole size, inside corners of radius 5
// (transparent outside them). The view draws nothing else.
#include <QImage>
#include <QWidget>

class KXShadowImageView : public QWidget {
public:
    static constexpr qreal kCornerRadius = 5.0;

    explicit KXShadowImageView(QWidget* parent = nullptr);

    QImage image() const { return m_image; }
    void setImage(const QImage& image);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_image;
};
