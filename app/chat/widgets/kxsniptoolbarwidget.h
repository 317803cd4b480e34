#pragma once
// The capture toolbar: ellipse, rectangle, save, cancel and accept, each a
// hover image button with its "snip_*" pictures, calling the toolbar
// controller. One widget serves every capture; each capture window takes it
// as a child while it runs and gives it back when it closes.
#include <QWidget>

#include <array>

#include "app/chat/kxsniptoolbarcontroller.h"

class KXHoverImageButton;

class KXSnipToolBarWidget : public QWidget, public KXSnipToolBarView {
public:
    explicit KXSnipToolBarWidget(KXSnipToolBarController& controller, QWidget* parent = nullptr);
    ~KXSnipToolBarWidget() override;

    void setHighlighted(Button button, bool highlighted) override;
    KXHoverImageButton* button(Button which) const { return m_buttons[static_cast<int>(which)]; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    KXSnipToolBarController& m_controller;
    std::array<KXHoverImageButton*, 5> m_buttons{};
};
