#pragma once
// The light-grey panel with corner radius 5 that borderless windows use as
// their title-bar background. Not opaque: the corners stay transparent.
#include <QColor>
#include <QWidget>

class KXBaseView : public QWidget {
public:
    explicit KXBaseView(QWidget* parent = nullptr);

    static constexpr qreal kCornerRadius = 5.0;
    static QColor fillColor();

protected:
    void paintEvent(QPaintEvent* event) override;
};
