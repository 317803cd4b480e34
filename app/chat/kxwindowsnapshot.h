#pragma once
// The on-screen windows and their pictures, as the capture views hover over
// them.
//
// KXWindowInfo is one window of the list: its number, bounds (top-left
// origin, global coordinates of the primary screen), layer (0 for a viewable
// window of a program; other numbers for override-redirect popups, panels and
// such), the owning program's name and whether its picture may be taken
// (sharing state; 0 means not).
//
// KXWindowListSource is the desktop behind the list; on X11 it reads the
// window manager's stacking list or the root window's children
// (app/chat/widgets/kxx11windowlist.h); tests give a fixed one.
//
// KXWindowSnapShot keeps the list and one picture per shareable window as of
// the last createWindowList(), so hover tests only look things up.
#include <QImage>
#include <QPointF>
#include <QRectF>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "app/chat/nsscreen_additions.h"

struct KXWindowInfo {
    std::uint32_t number = 0;  // kCGWindowNumber
    QRectF bounds;             // kCGWindowBounds, top-left origin
    int layer = 0;             // kCGWindowLayer
    std::string ownerName;     // kCGWindowOwnerName
    std::int64_t ownerPid = 0;
    std::string name;
    int sharingState = 1;  // kCGWindowSharingState; 0: none
};

class KXWindowListSource {
public:
    virtual ~KXWindowListSource() = default;
    // On-screen windows, front to back, desktop elements excluded.
    virtual std::vector<KXWindowInfo> windowList() = 0;
    // What the screen shows inside the rectangle (top-left coordinates),
    // windows in front included; at the screen's pixel density.
    virtual QImage grabRect(const QRectF& rect) = 0;
    // The whole desktop at full resolution.
    virtual QImage grabDesktop() = 0;
    // The screens, primary first (bottom-left coordinates).
    virtual std::vector<NSScreen> screens() = 0;
    // The name of the program whose window is active, if known.
    virtual std::optional<std::string> frontProcessName() = 0;
};

class KXWindowSnapShot {
public:
    explicit KXWindowSnapShot(KXWindowListSource* source) : m_source(source) {}

    // Refreshes the window list and the picture cache (one picture per
    // window whose sharing state is not 0).
    void createWindowList();
    QImage screenshotWindowOnly(std::uint32_t windowNumber, const QRectF& rect);
    static QImage screenshotScreen(KXWindowListSource* source);
    // The cached picture of that window; a null image when none.
    QImage getwinImageWithID(std::uint32_t windowNumber) const;
    // The first window, front to back, whose bounds contain the point
    // (top-left coordinates), whose layer is 0 and whose owner has a name.
    std::optional<KXWindowInfo> getCWindowInfoAtPostion(const QPointF& point) const;
    // The frontmost window of the list.
    std::optional<KXWindowInfo> getDesktop() const;
    // The primary screen's frame.
    QRectF getScreenFrame() const;
    static QRectF getDisplayBounds(KXWindowListSource* source);
    // Reads and keeps nothing.
    void getScreenSize();
    std::optional<std::string> currentActiveWinwdowName() const;

    const std::vector<KXWindowInfo>& arrayWindowInfo() const { return m_arrayWindowInfo; }
    std::size_t imageCacheSize() const { return m_imagecache.size(); }

private:
    KXWindowListSource* m_source;
    std::vector<KXWindowInfo> m_arrayWindowInfo;
    std::map<std::uint32_t, QImage> m_imagecache;
};
