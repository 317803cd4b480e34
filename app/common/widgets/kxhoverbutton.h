#pragma once
// A push button that keeps whether the mouse is over it, pressing it, or
// whether it is highlighted, as a state number that subclasses draw from:
// 0 normal, 1 mouse inside, 2 pressed, 3 highlighted.
//
//   made                           0, tracking (shown nowhere yet)
//   mouse enters                   1
//   mouse leaves                   3 when highlighted, else 0
//   mouse goes down                2; after it goes up, 1 inside, else 0
//   setHighlighted(true / false)   3 / 0
//   updateTrackingAreas()          1 inside, 0 outside (also from 3)
//
// Without tracking (setTrackingEnabled(false)) checkImageState() changes
// nothing. The button is not opaque; it draws as a push button.
#include <QPushButton>

#include <cstdint>

class KXHoverButton : public QPushButton {
public:
    explicit KXHoverButton(QWidget* parent = nullptr);
    ~KXHoverButton() override;

    std::int32_t hoverState() const { return hoverState_; }
    bool isTrackingEnabled() const { return m_tracking; }
    void setTrackingEnabled(bool enabled);
    // With tracking: 1 when the mouse lies inside the bounds, else 0.
    void checkImageState();
    void updateTrackingAreas();
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return isHighlighted_; }

protected:
    void setHoverState(std::int32_t state);
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

    std::int32_t hoverState_ = 0;

private:
    bool m_tracking = false;
    bool isHighlighted_ = false;
};
