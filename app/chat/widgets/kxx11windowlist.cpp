// Kept out of unity builds: Xlib's macros (None, Bool, Status...) must not
// reach other sources.
#include "app/chat/widgets/kxx11windowlist.h"

#include <QCoreApplication>
#include <QFile>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace {

// Xlib's default handler ends the process on a protocol error. With this one, a request on a
// vanished window just fails and the caller sees it in the return value.
int kxX11WindowListIgnoreErrors(Display*, XErrorEvent*) { return 0; }

Display* kxX11WindowListDisplay(void* display) { return static_cast<Display*>(display); }

// A window may vanish while it is read: its errors are dropped for the
// length of one walk.
class KXX11WindowListErrorScope {
public:
    explicit KXX11WindowListErrorScope(Display* display) : m_display(display) {
        // Errors arrive some time after their request. The sync brings those of earlier requests
        // to the handler they belong to before it is replaced; False keeps the queued events for
        // Qt.
        XSync(m_display, False);
        m_previous = XSetErrorHandler(kxX11WindowListIgnoreErrors);
    }
    ~KXX11WindowListErrorScope() {
        // The walk's own late errors must come in while they are still ignored, so the sync goes
        // before the old handler returns.
        XSync(m_display, False);
        XSetErrorHandler(m_previous);
    }

private:
    Display* m_display;
    XErrorHandler m_previous;
};

// A property of 32-bit items (XIDs, cardinals) as unsigned longs.
std::vector<unsigned long> kxX11WindowListLongs(Display* display, Window window, const char* name, Atom type) {
    std::vector<unsigned long> values;
    // True asks for the atom only if it already exists. When it was never made, no window can
    // carry the property, and 0 comes back without a second request.
    Atom property = XInternAtom(display, name, True);
    if (property == 0) return values;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units, so at most 65536 items are read and the rest is left out.
    if (XGetWindowProperty(display, window, property, 0, 1 << 16, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data) {
        // The call also succeeds when the property is absent or has another type, so both are
        // checked before the data is read as items.
        if (actualType == type && format == 32) {
            // Xlib hands out 32-bit items as C longs, 8 bytes each on 64-bit systems. Reading them
            // as 32-bit integers would give wrong values there.
            auto* items = reinterpret_cast<unsigned long*>(data);
            values.assign(items, items + count);
        }
        XFree(data);
    }
    return values;
}

std::string kxX11WindowListText(Display* display, Window window, const char* name, Atom type) {
    std::string text;
    Atom property = XInternAtom(display, name, True);
    if (property == 0) return text;
    Atom actualType = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    // 4096 units of 32 bits are 16384 bytes; longer text is cut there.
    if (XGetWindowProperty(display, window, property, 0, 4096, False, type, &actualType, &format, &count, &after,
                           &data) == Success &&
        data) {
        // Assigned with its count, not as a C string, because WM_CLASS holds NULs that the caller
        // splits at.
        if (format == 8) text.assign(reinterpret_cast<char*>(data), count);
        XFree(data);
    }
    return text;
}

// The kernel ends the name with a newline, hence the trim, and cuts it to 15 characters. A process
// that has gone gives an empty name, and the caller then turns to WM_CLASS.
std::string kxX11WindowListProcessName(std::int64_t pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return std::string();
    return comm.readAll().trimmed().toStdString();
}

// Owner, pid and name of a window or, for a frame of a reparenting window
// manager, of the client inside it.
void kxX11WindowListDescribe(Display* display, Window window, KXWindowInfo& info, int depth = 0) {
    const Atom cardinal = XA_CARDINAL;
    const std::vector<unsigned long> pid = kxX11WindowListLongs(display, window, "_NET_WM_PID", cardinal);
    if (!pid.empty()) {
        info.ownerPid = static_cast<std::int64_t>(pid.front());
        info.ownerName = kxX11WindowListProcessName(info.ownerPid);
    }
    if (info.ownerName.empty()) {
        const std::string wmClass = kxX11WindowListText(display, window, "WM_CLASS", XA_STRING);
        // "instance\0class\0": the class part.
        const std::size_t nul = wmClass.find('\0');
        // For "xterm\0XTerm\0" the first NUL is at 5, the rest is "XTerm\0", and cutting at its
        // NUL leaves "XTerm". An empty class falls back to the instance "xterm"; text without a
        // NUL leaves the owner empty.
        if (nul != std::string::npos) {
            std::string cls = wmClass.substr(nul + 1);
            cls = cls.substr(0, cls.find('\0'));
            info.ownerName = cls.empty() ? wmClass.substr(0, nul) : cls;
        }
    }
    // The outer window is read first, so a title found there is kept and a child's is used only
    // when it has none.
    if (info.name.empty()) {
        Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
        info.name = kxX11WindowListText(display, window, "_NET_WM_NAME", utf8);
        if (info.name.empty()) info.name = kxX11WindowListText(display, window, "WM_NAME", XA_STRING);
    }
    // Children are looked at only while the owner is unknown, and one level deep: the recursive
    // call arrives with depth 1 and stops here.
    if (!info.ownerName.empty() || depth > 0) return;
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(display, window, &root, &parent, &children, &count)) return;
    // Goes from the topmost child down and ends at the first that names an owner. A count of 3
    // visits 2, 1, 0; a count of 0 visits nothing, as the test comes before the decrement.
    for (unsigned int index = count; index-- > 0 && info.ownerName.empty();)
        kxX11WindowListDescribe(display, children[index], info, depth + 1);
    if (children) XFree(children);
}

QScreen* kxX11WindowListPrimary() { return QGuiApplication::primaryScreen(); }

}  // namespace

std::unique_ptr<KXX11WindowList> KXX11WindowList::create() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return nullptr;
    Display* display = x11->display();
    // The constructor is private, so std::make_unique could not call it. The display stays Qt's
    // and is not closed here.
    return std::unique_ptr<KXX11WindowList>(new KXX11WindowList(display, DefaultRootWindow(display)));
}

KXX11WindowList::KXX11WindowList(void* display, unsigned long root) : m_display(display), m_root(root) {}

KXX11WindowList::~KXX11WindowList() = default;

std::vector<KXWindowInfo> KXX11WindowList::windowList() {
    Display* display = kxX11WindowListDisplay(m_display);
    KXX11WindowListErrorScope errors(display);
    std::vector<unsigned long> stack = kxX11WindowListLongs(display, m_root, "_NET_CLIENT_LIST_STACKING", XA_WINDOW);
    // An absent and an empty list count the same: both lead to the root's children and to the
    // layer test below.
    const bool managed = !stack.empty();
    if (!managed) {
        Window root = 0, parent = 0;
        Window* children = nullptr;
        unsigned int count = 0;
        if (XQueryTree(display, m_root, &root, &parent, &children, &count)) {
            stack.assign(children, children + count);
            if (children) XFree(children);
        }
    }
    // The windows' pictures are cut from this one grab.
    m_desktop = grabDesktop();
    std::vector<KXWindowInfo> windows;
    // Bottom to top in both lists: walk from the top.
    for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
        const Window window = *it;
        XWindowAttributes attributes;
        // Fails for a window that went after the list was read; it is skipped and the walk goes
        // on.
        if (!XGetWindowAttributes(display, window, &attributes)) continue;
        if (attributes.map_state != IsViewable || attributes.c_class == InputOnly) continue;
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which may be a window manager's
        // frame. Translating the window's own corner gives the place on the root: a client at (4,
        // 24) inside a frame at (100, 100) comes out at (104, 124).
        if (!XTranslateCoordinates(display, window, m_root, 0, 0, &x, &y, &child)) continue;
        KXWindowInfo info;
        info.number = static_cast<std::uint32_t>(window);
        info.bounds = QRectF(x, y, attributes.width, attributes.height);
        // The condition reads as (managed || !override_redirect), so 1000 is given only to an
        // override-redirect window found through the root's children.
        info.layer = managed || !attributes.override_redirect ? 0 : 1000;
        kxX11WindowListDescribe(display, window, info);
        windows.push_back(std::move(info));
    }
    return windows;
}

QImage KXX11WindowList::grabRect(const QRectF& rect) {
    // A grab is taken only when none is held. Otherwise the picture comes from the last one,
    // however much the screen has changed since.
    if (m_desktop.isNull()) m_desktop = grabDesktop();
    const double ratio = m_desktop.devicePixelRatio();
    const QRectF pixels(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio);
    // Rounds outward to whole pixels, so no edge is lost: at ratio 1.5, x 3 and width 5 span 4.5
    // to 12 and are cut as 4 to 12, 8 pixels wide.
    QImage picture = m_desktop.copy(pixels.toAlignedRect());
    picture.setDevicePixelRatio(ratio);
    return picture;
}

// Returns a new grab without keeping it; windowList and grabRect store it themselves. Null when
// there is no primary screen.
QImage KXX11WindowList::grabDesktop() {
    QScreen* screen = kxX11WindowListPrimary();
    return screen ? screen->grabWindow(0).toImage() : QImage();
}

std::vector<NSScreen> KXX11WindowList::screens() { return NSScreenAdditions::fromQt(); }

std::optional<std::string> KXX11WindowList::frontProcessName() {
    Display* display = kxX11WindowListDisplay(m_display);
    KXX11WindowListErrorScope errors(display);
    const std::vector<unsigned long> active = kxX11WindowListLongs(display, m_root, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    // The property may exist and hold 0, which means that no window is active.
    if (active.empty() || active.front() == 0) return std::nullopt;
    KXWindowInfo info;
    kxX11WindowListDescribe(display, active.front(), info);
    if (info.ownerName.empty()) return std::nullopt;
    return info.ownerName;
}
