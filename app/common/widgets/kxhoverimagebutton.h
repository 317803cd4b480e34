#pragma once
// An image button with an image and an opacity per hover state and an
// optional unread badge. The image shown, first match winning:
//
//   2 pressed      with a pressed image    pressedImage,    pressedOpacity
//   1 mouse inside with a hover image      hoverImage,      hoverOpacity
//   3 highlighted  with a highlight image  hightlightImage, hightlightOpacity
//   otherwise                              defaultImage,    defaultOpacity
//
// A pressed button without a pressed image keeps what it showed before the
// press. A disabled button shows its default image. The badge is drawn only
// with showBadge, a badge image and a non-empty badge rectangle; a count of
// 1..99 is written on it, above 99 "99+", 0 or less nothing. While it has
// the keyboard focus it shows the focus mark (kxfocusmark.h) over all that.
//
// The setters only store; a caller that changes an image or the badge asks
// for a redraw (update()) itself. Opacities start at 1.
#include <QPixmap>
#include <QRect>

#include <cstdint>
#include <string>

#include "app/common/widgets/kxhoverbutton.h"

class KXHoverImageButton : public KXHoverButton {
public:
    explicit KXHoverImageButton(QWidget* parent = nullptr);

    QPixmap defaultImage() const { return m_defaultImage; }
    void setDefaultImage(const QPixmap& image) { m_defaultImage = image; }
    QPixmap hoverImage() const { return m_hoverImage; }
    void setHoverImage(const QPixmap& image) { m_hoverImage = image; }
    QPixmap pressedImage() const { return m_pressedImage; }
    void setPressedImage(const QPixmap& image) { m_pressedImage = image; }
    QPixmap hightlightImage() const { return m_hightlightImage; }
    void setHightlightImage(const QPixmap& image) { m_hightlightImage = image; }
    bool showBadge() const { return m_showBadge; }
    void setShowBadge(bool show) { m_showBadge = show; }
    QPixmap badgeImage() const { return m_badgeImage; }
    void setBadgeImage(const QPixmap& image) { m_badgeImage = image; }
    std::int32_t badgenum() const { return m_badgenum; }
    void setBadgenum(std::int32_t number) { m_badgenum = number; }
    QRect badgeRect() const { return m_badgeRect; }
    void setBadgeRect(const QRect& rect) { m_badgeRect = rect; }
    float defaultOpacity() const { return m_defaultOpacity; }
    void setDefaultOpacity(float opacity) { m_defaultOpacity = opacity; }
    float hoverOpacity() const { return m_hoverOpacity; }
    void setHoverOpacity(float opacity) { m_hoverOpacity = opacity; }
    float pressedOpacity() const { return m_pressedOpacity; }
    void setPressedOpacity(float opacity) { m_pressedOpacity = opacity; }
    float hightlightOpacity() const { return m_hightlightOpacity; }
    void setHightlightOpacity(float opacity) { m_hightlightOpacity = opacity; }

    // What the button shows now.
    QPixmap shownImage() const;
    float shownOpacity() const;
    // The text on the badge, empty when none is written.
    QString badgeText() const;
    bool drawsBadge() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    enum class Shown { Default, Hover, Pressed, Hightlight };
    Shown shown() const;

    QPixmap m_defaultImage;
    QPixmap m_hoverImage;
    QPixmap m_pressedImage;
    QPixmap m_hightlightImage;
    bool m_showBadge = false;
    QPixmap m_badgeImage;
    std::int32_t m_badgenum = 0;
    QRect m_badgeRect;
    float m_defaultOpacity = 1.0f;
    float m_hoverOpacity = 1.0f;
    float m_pressedOpacity = 1.0f;
    float m_hightlightOpacity = 1.0f;
    Shown m_beforePress = Shown::Default;
};

// A button showing only a picture gets its text as the name screen readers
// announce and as its tool tip.
void kxSetIconButtonText(QAbstractButton* button, const std::string& text);
