#pragma once
// Shared pieces of the capture tests: a 1280 x 800 screen with a few
// windows, each painted in its own colour on the screenshot, a window
// display that records what the capture window asks of it, and alerts that
// record what they were asked to show.
#include <QColor>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/chat/kxscreencapturewindow.h"
#include "app/common/kxshellalerts.h"

namespace kxcapturetest {

constexpr double kScreenWidth = 1280;
constexpr double kScreenHeight = 800;

struct PaintedWindow {
    KXWindowInfo info;
    QColor colour;
};

// Front to back. Top-left bounds.
inline std::vector<PaintedWindow> sampleWindows() {
    auto make = [](std::uint32_t number, QRectF bounds, int layer, const char* owner, QColor colour) {
        PaintedWindow window;
        window.info.number = number;
        window.info.bounds = bounds;
        window.info.layer = layer;
        window.info.ownerName = owner;
        window.colour = colour;
        return window;
    };
    return {
        make(10, {600, 300, 120, 40}, 1000, "popup", QColor(250, 250, 0)),  // an override-redirect popup
        make(11, {100, 100, 300, 200}, 0, "alpha", QColor(220, 30, 30)),
        make(12, {300, 250, 400, 300}, 0, "beta", QColor(30, 200, 30)),
        make(13, {-20, 600, 200, 300}, 0, "gamma", QColor(30, 30, 220)),  // past the left and bottom edges
        make(14, {1000, 0, 280, 150}, 0, "", QColor(200, 0, 200)),        // touches the top and right edges
    };
}

// The desktop: grey, the windows painted back to front.
inline QImage sampleScreenshot(const std::vector<PaintedWindow>& windows, double ratio = 1.0) {
    QImage image(QSize(int(kScreenWidth * ratio), int(kScreenHeight * ratio)), QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(QColor(90, 90, 90));
    QPainter painter(&image);
    for (auto it = windows.rbegin(); it != windows.rend(); ++it) painter.fillRect(it->info.bounds, it->colour);
    return image;
}

inline KXCaptureScreen sampleScreen(double ratio = 1.0) {
    const std::vector<PaintedWindow> windows = sampleWindows();
    KXCaptureScreen screen;
    screen.frame = QRectF(0, 0, kScreenWidth, kScreenHeight);
    screen.screenshot = sampleScreenshot(windows, ratio);
    for (const PaintedWindow& window : windows) screen.windowList.push_back(window.info);
    return screen;
}

// A finished or cropped picture against a case: none for an empty size,
// else that size with `topLeft` as its first pixel.
inline ::testing::AssertionResult isPicture(const QImage& picture, const QSize& size, const QColor& topLeft) {
    auto sizeText = [](const QSize& s) { return std::to_string(s.width()) + "x" + std::to_string(s.height()); };
    if (size.isEmpty() && picture.isNull()) return ::testing::AssertionSuccess();
    if (size.isEmpty())
        return ::testing::AssertionFailure() << "a " << sizeText(picture.size()) << " picture, none due";
    if (picture.size() != size)
        return ::testing::AssertionFailure() << sizeText(picture.size()) << " where " << sizeText(size) << " was due";
    const QColor first = picture.pixelColor(0, 0);
    if (first != topLeft)
        return ::testing::AssertionFailure() << "top left " << first.name(QColor::HexArgb).toStdString() << " where "
                                             << topLeft.name(QColor::HexArgb).toStdString() << " was due";
    return ::testing::AssertionSuccess();
}

// Top-left point to the window's bottom-left coordinates.
inline QPointF bl(double x, double y) { return QPointF(x, kScreenHeight - y); }

class RecordingDisplay : public KXScreenCaptureWindowDisplay {
public:
    QSizeF toolbar{150, 30};
    int redraws = 0;
    std::vector<std::pair<QPointF, bool>> placements;

    void setNeedsDisplay() override { ++redraws; }
    QSizeF toolbarSize() const override { return toolbar; }
    void placeToolbar(const QPointF& origin, bool add) override { placements.push_back({origin, add}); }
};

// The alerts' message and informative text; sheets are dropped.
class RecordingAlerts : public KXShellAlerts {
public:
    std::vector<std::pair<std::string, std::string>> alerts;
    void showSheetModalForWindow(const std::string&, const std::string&, const std::string&, const std::string&,
                                 AlertCompletionHanlder) override {}
    void showFreeStandingAlert(const std::string&, const std::string&, const std::string&, const std::string&,
                               AlertCompletionHanlder) override {}
    void showAlert(const std::string& message, const std::string& text, AlertIcon) override {
        alerts.push_back({message, text});
    }
};

}  // namespace kxcapturetest
