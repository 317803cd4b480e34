#pragma once
// The saved-account grid picker on screen: a rounded panel in the window
// colour with the grid of head images (discs) and names of its controller. Hovering
// a cell frames it; a click (press and release on the same cell) goes to
// the controller, which reports to its delegate.
//
// The login window places it over its panel with openIn() and hides it once
// the choice is made; it is a child view, never a modal dialog.
#include <QImage>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

#include "app/shell/kxaccountlistview.h"

class KXAccountListViewController;

class KXAccountListViewWidget final : public QWidget, public KXAccountListView {
public:
    // The controller outlives the widget; the widget becomes its view.
    explicit KXAccountListViewWidget(KXAccountListViewController* controller, QWidget* parent = nullptr);
    ~KXAccountListViewWidget() override;

    // The big head image of an account (the login window passes the
    // head-image helper's lookup, type 0); a null image, or no provider,
    // shows the drawn stand-in.
    void setHeadImageProvider(std::function<QImage(const std::string& account)> provider);

    // Over the top left of the panel, above its other children, and shown.
    void openIn(QWidget* panel);

    // The cell under the mouse, or -1.
    int hoveredTag() const { return m_hoveredTag; }

    void reloadItems() override;
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    void setHoveredTag(int tag);

    KXAccountListViewController* m_controller;
    std::function<QImage(const std::string&)> m_headImageProvider;
    // One per cell, made on reloadItems.
    std::vector<QPixmap> m_images;
    std::vector<QString> m_names;
    int m_hoveredTag = -1;
    int m_pressedTag = -1;
};
