/*
 * Takes the window list and a picture of each shareable window in one pass, then answers hover
 * lookups from that stored copy. Window and picture lookups give the state of the last
 * createWindowList() and are empty before it, while screen frames and the active program's name
 * are asked of the source at each call. Without a source the answers are empty values.
 */
#include "app/chat/kxwindowsnapshot.h"

void KXWindowSnapShot::createWindowList() {
    // Emptied first, so a window that has since closed leaves no picture behind. A window with
    // sharing state 0 stays in the list and can still be hit by a point; it just has no picture.
    m_imagecache.clear();
    m_arrayWindowInfo = m_source ? m_source->windowList() : std::vector<KXWindowInfo>();
    for (const KXWindowInfo& info : m_arrayWindowInfo) {
        if (info.sharingState == 0) continue;
        m_imagecache[info.number] = screenshotWindowOnly(info.number, info.bounds);
    }
}

QImage KXWindowSnapShot::screenshotWindowOnly(std::uint32_t, const QRectF& rect) {
    // The window number does not enter: the picture is whatever the screen
    // shows at the window's bounds, windows in front included.
    return m_source ? m_source->grabRect(rect) : QImage();
}

QImage KXWindowSnapShot::screenshotScreen(KXWindowListSource* source) {
    return source ? source->grabDesktop() : QImage();
}

QImage KXWindowSnapShot::getwinImageWithID(std::uint32_t windowNumber) const {
    auto found = m_imagecache.find(windowNumber);
    return found == m_imagecache.end() ? QImage() : found->second;
}

// The list runs front to back, so the first match is the topmost. A popup with another layer is
// passed over and the window beneath it answers. With x 100 and width 50, a point at 100 hits and
// one at 150 misses.
std::optional<KXWindowInfo> KXWindowSnapShot::getCWindowInfoAtPostion(const QPointF& point) const {
    for (const KXWindowInfo& info : m_arrayWindowInfo) {
        // The platform's point-in-rectangle test: left and top edges in,
        // right and bottom edges out.
        const QRectF& b = info.bounds;
        const bool inside =
            point.x() >= b.x() && point.x() < b.x() + b.width() && point.y() >= b.y() && point.y() < b.y() + b.height();
        if (inside && info.layer == 0 && !info.ownerName.empty()) return info;
    }
    return std::nullopt;
}

// Unlike the point lookup, this tests neither layer nor owner name.
std::optional<KXWindowInfo> KXWindowSnapShot::getDesktop() const {
    if (m_arrayWindowInfo.empty()) return std::nullopt;
    return m_arrayWindowInfo.front();
}

QRectF KXWindowSnapShot::getScreenFrame() const {
    if (!m_source) return QRectF();
    const std::vector<NSScreen> screens = m_source->screens();
    return screens.empty() ? QRectF() : screens.front().frame;
}

QRectF KXWindowSnapShot::getDisplayBounds(KXWindowListSource* source) {
    return source ? NSScreenAdditions::unionAllScreensFrame(source->screens()) : QRectF();
}

void KXWindowSnapShot::getScreenSize() {
    if (!m_source) return;
    (void)m_source->windowList();
    for (const NSScreen& screen : m_source->screens()) (void)screen.visibleFrame;
}

std::optional<std::string> KXWindowSnapShot::currentActiveWinwdowName() const {
    return m_source ? m_source->frontProcessName() : std::nullopt;
}
