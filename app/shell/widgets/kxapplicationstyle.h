#pragma once
// The application's style: the one Qt chose, with the few standard icons
// the main window shows at sign-in (the search fields' clear button, the
// menu bar's extension arrows) read as the PNGs they are. The base style
// reads them by file name, and Qt then asks every image-format plugin
// whether it reads PNG, loading them all with their libraries; here only
// the built-in PNG reader runs. Where the desktop's icon theme has a clear
// button, on a screen of more than one device pixel per pixel, and for
// everything else, the base style decides; each icon is made once and the
// same icon handed back after. The focus frame of every control is the
// application's focus mark (app/common/widgets/kxfocusmark.h), shown
// whenever the control has the focus: also around push buttons (the base
// style marks a flat one not at all), tabs (faintly, in a frame of its own
// that it draws without asking this style) and fields without a frame.
#include <QProxyStyle>

#include <map>
#include <utility>

class KXApplicationStyle : public QProxyStyle {
public:
    // Over `base` (owned; null: the style Qt would use).
    explicit KXApplicationStyle(QStyle* base = nullptr);

    QIcon standardIcon(StandardPixmap standardIcon, const QStyleOption* option = nullptr,
                       const QWidget* widget = nullptr) const override;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;

private:
    // The icons made here, and those the base style made, by icon and
    // right-to-left.
    mutable std::map<std::pair<StandardPixmap, bool>, QIcon> m_icons;
    mutable std::map<std::pair<StandardPixmap, bool>, QIcon> m_baseIcons;
};
