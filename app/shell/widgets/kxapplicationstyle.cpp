#include "app/shell/widgets/kxapplicationstyle.h"

#include <QGuiApplication>
#include <QImageReader>
#include <QPixmap>
#include <QPushButton>
#include <QStyleOption>

#include <vector>

#include "app/common/widgets/kxfocusmark.h"

namespace {

// The picture `name` of the common style's images, decoded by the built-in
// PNG reader alone.
QPixmap kxApplicationStylePng(const char* name) {
    QImageReader reader(QStringLiteral(":/qt-project.org/styles/commonstyle/images/") + QLatin1String(name), "png");
    reader.setAutoDetectImageFormat(false);
    return QPixmap::fromImage(reader.read());
}

// The files of `icon` as the common style makes it (none: an icon left to
// the base style).
std::vector<const char*> kxApplicationStyleFiles(QStyle::StandardPixmap icon, bool rightToLeft) {
    switch (icon) {
    case QStyle::SP_LineEditClearButton:
        // Unless the desktop's icon theme has one.
        for (const char* themed : {"edit-clear-locationbar-rtl", "edit-clear-locationbar-ltr", "edit-clear"})
            if (QIcon::hasThemeIcon(QLatin1String(themed))) return {};
        return {"cleartext-16.png"};
    case QStyle::SP_ToolBarHorizontalExtensionButton:
        if (rightToLeft) return {"toolbar-ext-h-rtl-8.png", "toolbar-ext-h-rtl-16.png", "toolbar-ext-h-rtl-32.png"};
        return {"toolbar-ext-h-8.png", "toolbar-ext-h-16.png", "toolbar-ext-h-32.png"};
    case QStyle::SP_ToolBarVerticalExtensionButton:
        return {"toolbar-ext-v-5.png", "toolbar-ext-v-10.png", "toolbar-ext-v-20.png"};
    default: return {};
    }
}

}  // namespace

KXApplicationStyle::KXApplicationStyle(QStyle* base) : QProxyStyle(base) {}

QIcon KXApplicationStyle::standardIcon(StandardPixmap standardIcon, const QStyleOption* option,
                                       const QWidget* widget) const {
    const bool rightToLeft = (option ? option->direction : QGuiApplication::layoutDirection()) == Qt::RightToLeft;
    const auto key = std::make_pair(standardIcon, rightToLeft);
    if (const auto found = m_icons.find(key); found != m_icons.end()) return found->second;
    const auto files = kxApplicationStyleFiles(standardIcon, rightToLeft);
    if (files.empty() || qApp->devicePixelRatio() != 1.0) {
        // The base style makes a new icon with new pixmaps at each call
        // (every file dialog asks for a dozen); each drawing of one then
        // adds copies to the icons' shared pixmap cache, keyed by the new
        // pixmaps. Kept, the same icon is drawn from the copies made before.
        // A themed icon follows a change of theme by itself.
        const auto [kept, added] = m_baseIcons.try_emplace(key);
        if (added) kept->second = QProxyStyle::standardIcon(standardIcon, option, widget);
        return kept->second;
    }
    QIcon& icon = m_icons[key];
    for (const char* file : files) icon.addPixmap(kxApplicationStylePng(file));
    return icon;
}

void KXApplicationStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                       const QWidget* widget) const {
    if (element == PE_FrameFocusRect && option && painter) {
        // Around a whole push button, not its label (a button drawn by a
        // style sheet asks for it there).
        const auto* button = qobject_cast<const QPushButton*>(widget);
        kxDrawFocusMark(*painter, button ? button->rect() : option->rect);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
    // A field without a frame (the own profile's read-only texts) shows no
    // focused frame of the base style.
    if (element == PE_PanelLineEdit && option && painter && (option->state & State_HasFocus)) {
        const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
        if (frame && frame->lineWidth == 0) kxDrawFocusMark(*painter, option->rect);
    }
}

void KXApplicationStyle::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                     const QWidget* widget) const {
    if (!option || !painter || !(option->state & State_HasFocus)) {
        QProxyStyle::drawControl(element, option, painter, widget);
        return;
    }
    // The control drawn as without the focus, then (`marked`) the mark
    // around it. A tab's shape carries the mark, its label none (the base
    // style frames a focused label faintly, past this style).
    const auto unfocused = [&](auto copy, bool marked) {
        copy.state &= ~State_HasFocus;
        QProxyStyle::drawControl(element, &copy, painter, widget);
        if (marked) kxDrawFocusMark(*painter, option->rect);
    };
    if (element == CE_PushButton) {
        if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) return unfocused(*button, true);
    } else if (element == CE_TabBarTabShape || element == CE_TabBarTabLabel) {
        if (const auto* tab = qstyleoption_cast<const QStyleOptionTab*>(option))
            return unfocused(*tab, element == CE_TabBarTabShape);
    }
    QProxyStyle::drawControl(element, option, painter, widget);
}
