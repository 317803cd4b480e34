#pragma once
// Screenshots for GUI tests, as PNG files in the test's temporary folder
// (TempFolder: kept, with its path printed, when KEEP_TEST_TMP is set, so a
// failed window test leaves a picture to look at).
//
// Header only and Qt-dependent: only programs that link Qt Gui (and, for
// widgets, Qt Widgets) include it; the support library stays Qt-free.
//
//   saveWidgetScreenshot(widget, folder, "login")   a widget's own pixels
//                                                   (QWidget::grab(); works
//                                                   on the offscreen platform)
//   saveScreenCapture(folder, "desktop")            the whole primary screen,
//                                                   every program's windows
//                                                   (needs a real X server,
//                                                   e.g. kxtest::XvfbDisplay,
//                                                   and a QGuiApplication on it)
//
// Both return the file's path, or an empty string when nothing was saved.
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QString>
#include <string>

namespace kxtest {

inline std::string screenshotPath(const std::string& folder, const std::string& name) {
    return folder + "/" + name + ".png";
}

inline std::string saveScreenshotPixmap(const QPixmap& pixmap, const std::string& folder, const std::string& name) {
    if (pixmap.isNull()) return std::string();
    const std::string path = screenshotPath(folder, name);
    return pixmap.save(QString::fromStdString(path), "PNG") ? path : std::string();
}

// Any QWidget (a template, so this header needs no Qt Widgets).
template <typename Widget>
std::string saveWidgetScreenshot(Widget& widget, const std::string& folder, const std::string& name) {
    return saveScreenshotPixmap(widget.grab(), folder, name);
}

inline std::string saveScreenCapture(const std::string& folder, const std::string& name) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return std::string();
    return saveScreenshotPixmap(screen->grabWindow(0), folder, name);
}

}  // namespace kxtest
