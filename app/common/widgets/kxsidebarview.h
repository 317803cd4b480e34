#pragma once
// The main window's dark side bar: filled with (46, 48, 63).
#include <QColor>
#include <QWidget>

class KXSideBarView : public QWidget {
public:
    explicit KXSideBarView(QWidget* parent = nullptr);
    static QColor fillColor() { return QColor(46, 48, 63); }

protected:
    void paintEvent(QPaintEvent* event) override;
};
