#include "app/main/widgets/kxtrayicon.h"

#include <QApplication>
#include <QFont>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QWidget>

#include "app/common/kxformat.h"
#include "app/common/kxstatusmenu.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxapplicationicon.h"
#include "app/main/widgets/kxstatusmenuwidget.h"

namespace {

// A window the user can see: no menus, tooltips or other popups, no tool
// windows (the custom menus), nothing outside the window manager's care
// (the tray's own embedded icon window on an X11 tray, the capture
// overlay), and not minimised (the reopen brings a minimised main window
// back). An alert is none: it waits on its window (a hidden main window's
// too) or stands for a moment on its own, and the click that shows the
// main window must not be taken as done because of it. Nor is a dialog of
// another window, which counts with that window.
bool kxTrayIconHasVisibleWindow() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (!widget->isVisible() || !widget->isWindow() || widget->isMinimized()) continue;
        const Qt::WindowType type = widget->windowType();
        if (type != Qt::Window && type != Qt::Dialog) continue;
        if (widget->windowFlags() & Qt::X11BypassWindowManagerHint) continue;
        if (qobject_cast<QMessageBox*>(widget) || (type == Qt::Dialog && widget->parentWidget())) continue;
        return true;
    }
    return false;
}

}  // namespace

KXTrayIcon::KXTrayIcon(KXStatusMenuActions& delegate, KXDockTile& tile, QObject* parent)
    : QObject(parent),
      m_delegate(delegate),
      m_tile(tile),
      m_menu(std::make_unique<KXStatusMenuWidget>(delegate, KXStatusMenuWidget::Place::Tray)) {
    m_tray.setContextMenu(m_menu.get());
    connect(&m_tray, &QSystemTrayIcon::activated, this,
            [this](QSystemTrayIcon::ActivationReason reason) { activated(reason); });
    m_tile.addView(this);
}

KXTrayIcon::~KXTrayIcon() {
    m_tile.removeView(this);
    m_tray.hide();
    m_tray.setContextMenu(nullptr);
}

void KXTrayIcon::activated(QSystemTrayIcon::ActivationReason reason) {
    if (reason != QSystemTrayIcon::Trigger && reason != QSystemTrayIcon::DoubleClick) return;
    const bool visible = kxTrayIconHasVisibleWindow();
    m_delegate.applicationShouldHandleReopen(visible);
    // With a window up, the click brings the application forward.
    if (visible && QApplication::activeWindow() == nullptr) {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->isVisible() && widget->windowType() == Qt::Window) {
                widget->raise();
                widget->activateWindow();
                break;
            }
        }
    }
}

void KXTrayIcon::showUnreadTotal(std::int64_t, const std::string& badgeLabel) {
    m_tray.setIcon(icon(QString::fromStdString(badgeLabel)));
    m_tray.setToolTip(toolTip(badgeLabel));
}

QImage KXTrayIcon::iconImage(const QString& badgeLabel, int size) {
    // The application's mark, as the windows and the launcher show it.
    QImage image = kxApplicationIconImage(size);
    if (image.isNull()) return image;
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);

    if (!badgeLabel.isEmpty()) {
        // Wider for more digits, always inside the icon.
        const double height = size * 0.55;
        const double width =
            std::min<double>(size, height * (badgeLabel.size() <= 1 ? 1.0 : 0.45 + 0.4 * badgeLabel.size()));
        const QRectF badge(size - width, 0, width, height);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xe5, 0x39, 0x35));
        painter.drawRoundedRect(badge, height / 2, height / 2);
        QFont number = painter.font();
        number.setPixelSize(std::max(1, int(height * 0.7)));
        painter.setFont(number);
        painter.setPen(Qt::white);
        painter.drawText(badge, Qt::AlignCenter, badgeLabel);
    }
    return image;
}

QIcon KXTrayIcon::icon(const QString& badgeLabel) {
    QIcon made;
    for (const int size : {16, 22, 24, 32, 48, 64}) made.addPixmap(QPixmap::fromImage(iconImage(badgeLabel, size)));
    return made;
}

QString KXTrayIcon::toolTip(const std::string& badgeLabel) {
    QString text = QString::fromStdString(kxText("VelaKX"));
    if (!badgeLabel.empty())
        text +=
            QLatin1Char('\n') + QString::fromStdString(KXFormat::format(kxText("%@ unread messages"), {badgeLabel}));
    return text;
}
