// Kept out of unity builds: Xlib's macros (None, Bool, KeyPress...) must not
// reach other sources.
#include "app/shell/widgets/kxx11hotkeyservice.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

#include <algorithm>

namespace {

// The error of the last checked requests (set by the handler below while a
// grab is being checked).
int kxX11HotKeyError = 0;

// Keeps the first error of a batch and returns, where Xlib's default handler would end the
// program.
int kxX11HotKeyErrorHandler(Display*, XErrorEvent* error) {
    if (kxX11HotKeyError == 0) kxX11HotKeyError = error->error_code;
    return 0;
}

Display* kxX11Display(void* display) { return static_cast<Display*>(display); }

}  // namespace

// Returns null without a GUI application or when Qt does not run on X11. The caller owns the
// service, and the display remains Qt's: it is used here but not closed.
std::unique_ptr<KXX11HotKeyService> KXX11HotKeyService::create() {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (!application) return nullptr;
    auto* x11 = application->nativeInterface<QNativeInterface::QX11Application>();
    if (!x11 || !x11->display()) return nullptr;
    Display* display = x11->display();
    std::unique_ptr<KXX11HotKeyService> service(new KXX11HotKeyService(display, DefaultRootWindow(display)));
    application->installNativeEventFilter(service.get());
    return service;
}

KXX11HotKeyService::KXX11HotKeyService(void* display, unsigned long root) : m_display(display), m_root(root) {
    readModifierMap();
}

KXX11HotKeyService::~KXX11HotKeyService() {
    // The application may already be gone at shutdown. The loop below ends because
    // unregisterHotKey removes the entry it is given each time.
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
    while (!m_grabs.empty()) unregisterHotKey(m_grabs.back().hotKey);
}

// Finds the modifier bits that Alt and Num Lock use on this keyboard, since X fixes the bits only
// for Shift, Lock and Control. The usual Mod1 and Mod2 stand when the map cannot be read or lacks
// the key.
void KXX11HotKeyService::readModifierMap() {
    Display* display = kxX11Display(m_display);
    m_altMask = Mod1Mask;
    m_numLockMask = Mod2Mask;
    XModifierKeymap* map = XGetModifierMapping(display);
    if (!map) return;
    bool altFound = false;
    for (int modifier = 0; modifier < 8; ++modifier) {
        for (int index = 0; index < map->max_keypermod; ++index) {
            // The map is one flat array with max_keypermod slots for each modifier. With 4 slots,
            // modifier 3 owns entries 12 to 15, and its bit is 1 << 3 = 8, which is Mod1Mask. A
            // zero keycode is an empty slot.
            const KeyCode keycode = map->modifiermap[modifier * map->max_keypermod + index];
            if (keycode == 0) continue;
            const KeySym keysym = XkbKeycodeToKeysym(display, keycode, 0, 0);
            if (keysym == XK_Num_Lock) m_numLockMask = 1u << modifier;
            // The first Alt key found decides, so an Alt on a later modifier does not replace it.
            if (!altFound && (keysym == XK_Alt_L || keysym == XK_Alt_R)) {
                m_altMask = 1u << modifier;
                altFound = true;
            }
        }
    }
    XFreeModifiermap(map);
}

// X compares a grab's modifiers exactly, so a hot key would go dead with Caps Lock or Num Lock on
// unless each mix is grabbed. With Num Lock on Mod2 the extra bits are 0, 2, 16 and 18.
std::vector<unsigned> KXX11HotKeyService::lockVariants() const {
    return {0u, static_cast<unsigned>(LockMask), m_numLockMask, m_numLockMask | static_cast<unsigned>(LockMask)};
}

bool KXX11HotKeyService::grab(unsigned keycode, unsigned modifiers) {
    Display* display = kxX11Display(m_display);
    // Errors arrive later than the requests that cause them. This sync lets errors of earlier
    // requests reach the previous handler; the one after the grabs brings in theirs before that
    // handler is put back.
    XSync(display, False);
    kxX11HotKeyError = 0;
    XErrorHandler previous = XSetErrorHandler(kxX11HotKeyErrorHandler);
    for (unsigned lock : lockVariants())
        XGrabKey(display, static_cast<int>(keycode), modifiers | lock, m_root, False, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    // One refused variant refuses the whole combination, so a hot key does not depend on the state
    // of the lock keys.
    const bool refused = kxX11HotKeyError != 0;
    kxX11HotKeyError = 0;
    if (refused) ungrab(keycode, modifiers);  // the variants that were taken
    return !refused;
}

void KXX11HotKeyService::ungrab(unsigned keycode, unsigned modifiers) {
    Display* display = kxX11Display(m_display);
    for (unsigned lock : lockVariants()) XUngrabKey(display, static_cast<int>(keycode), modifiers | lock, m_root);
    // Xlib buffers requests; without the flush the keys could stay held until some later traffic.
    XFlush(display);
}

// Tells whether a registration other than that of `except` uses this key and modifiers; null
// leaves out none.
bool KXX11HotKeyService::shared(unsigned keycode, unsigned modifiers, const KXHotKey* except) const {
    return std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab& each) {
        return each.hotKey != except && each.keycode == keycode && each.modifiers == modifiers;
    });
}

bool KXX11HotKeyService::registerHotKey(KXHotKey* hotKey) {
    if (!hotKey) return false;
    // A hot key has at most one entry. Registering it again succeeds without reading its
    // combination, so it must be unregistered before a changed one can take effect.
    if (std::any_of(m_grabs.begin(), m_grabs.end(), [&](const Grab& each) { return each.hotKey == hotKey; }))
        return true;
    const std::optional<KXDesktopCombination> desktop = kxDesktopCombination(hotKey->combination());
    if (!desktop) {
        log(*hotKey, "refused, no key");
        return false;
    }
    if (kxCombinationTakesTyping(*desktop)) {
        log(*hotKey, "refused, it would take ordinary typing");
        return false;
    }
    Display* display = kxX11Display(m_display);
    // Grabs work on keycodes, so the keysym is looked up in the current keyboard mapping; 0 means
    // that no key produces it.
    const KeyCode keycode = XKeysymToKeycode(display, desktop->keysym);
    if (keycode == 0) {
        log(*hotKey, "refused, this keyboard has no such key");
        return false;
    }
    unsigned modifiers = 0;
    if (desktop->modifiers & Qt::ShiftModifier) modifiers |= ShiftMask;
    if (desktop->modifiers & Qt::ControlModifier) modifiers |= ControlMask;
    // Ctrl+Alt with Alt on Mod1 gives 4 | 8 = 12. Lock bits stay out of the stored value, as
    // grab() and ungrab() add them.
    if (desktop->modifiers & Qt::AltModifier) modifiers |= m_altMask;
    // Hot keys with the same combination share one set of X grabs, so only the first of them asks
    // the server.
    if (!shared(keycode, modifiers, nullptr) && !grab(keycode, modifiers)) {
        log(*hotKey, "refused, another program holds it");
        return false;
    }
    // Each registration gets a new serial, so an action queued for an earlier one cannot reach a
    // later one, even for the same hot key.
    m_grabs.push_back({hotKey, keycode, modifiers, ++m_lastSerial});
    return true;
}

void KXX11HotKeyService::unregisterHotKey(KXHotKey* hotKey) {
    const auto found =
        std::find_if(m_grabs.begin(), m_grabs.end(), [&](const Grab& each) { return each.hotKey == hotKey; });
    if (found == m_grabs.end()) return;
    // Copied because the erase ends the entry's life. The erase comes before the shared() test,
    // which would otherwise find this very entry and never release the keys.
    const Grab gone = *found;
    m_grabs.erase(found);
    if (!shared(gone.keycode, gone.modifiers, nullptr)) ungrab(gone.keycode, gone.modifiers);
}

bool KXX11HotKeyService::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !message) return false;
    auto* event = static_cast<xcb_generic_event_t*>(message);
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) return false;
    // Press and release events have the same layout in xcb, so one type reads both.
    auto* key = static_cast<xcb_key_press_event_t*>(message);
    // The grabs are on the root window and report against it; keys typed into the application's
    // own windows name those windows and go on to Qt.
    if (key->event != m_root) return false;
    // Lock bits are left out so that the state can equal the stored modifiers: Ctrl+Alt with Num
    // Lock on Mod2 arrives as 28 and becomes 12. Mod4 stays in, so a state that includes it
    // matches no registration unless Alt sits on that bit.
    const unsigned relevant = ShiftMask | ControlMask | m_altMask | Mod4Mask;
    const unsigned state = key->state & relevant;
    // The actions run on the next turn, after Qt has taken the key's time
    // stamp as the last user action (a window brought forward then gets the
    // focus from window managers that refuse it to stale requests). Each
    // runs only if its registration still stands by then.
    const bool press = type == XCB_KEY_PRESS;
    // The loop does not stop at the first match, because hot keys that share a combination each
    // get their action.
    for (const Grab& each : m_grabs) {
        if (each.keycode != key->detail || each.modifiers != state) continue;
        std::weak_ptr<bool> alive = m_alive;
        const std::uint64_t serial = each.serial;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, serial, press] {
                // Tested before any member is touched, since the service may have been destroyed
                // while the call was queued.
                if (alive.expired()) return;
                const auto found = std::find_if(m_grabs.begin(), m_grabs.end(),
                                                [&](const Grab& grab) { return grab.serial == serial; });
                if (found == m_grabs.end()) return;
                KXHotKey* hotKey = found->hotKey;  // the action may change the grabs
                if (press)
                    hotKey->pressed();
                else
                    hotKey->released();
            },
            Qt::QueuedConnection);
    }
    // The event is not consumed, so Qt still handles it and takes the time stamp that the queued
    // actions rely on.
    return false;
}
