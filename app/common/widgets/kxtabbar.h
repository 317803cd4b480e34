#pragma once
// A bar filled with black.
#include <QWidget>

class KXTabBar : public QWidget {
public:
    explicit KXTabBar(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};
