#pragma once
// Global hot keys on X11: each hot key is a key grab on the root window of
// the application's X connection (Qt's own Display), taken for the
// combination alone and with NumLock, CapsLock and both, so the locks do not
// stop it. The key events of the grab reach Qt's event queue and are picked
// out by a native event filter; a press runs the hot key's action, a
// release its release action, on the next turn of the event loop (Qt then
// has the key's time as the last user action, which a window brought
// forward needs to get the focus).
//
// A grab another client holds is refused by the server (BadAccess): the
// registration answers false and is logged, the partial grabs are given
// back, nothing is shown to the user. Combinations this keyboard cannot type
// and ones that would take ordinary typing are refused the same way. Two hot
// keys of this process on one combination share its grab; it is given back
// with the last of them.
//
// create() answers null when the application does not run on X11 (the
// program then keeps the refusing service). Main thread only; the service
// must go before the QGuiApplication.
#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <memory>
#include <vector>

#include "app/shell/kxhotkeyservice.h"

class KXX11HotKeyService final : public KXHotKeyService, public QAbstractNativeEventFilter {
public:
    static std::unique_ptr<KXX11HotKeyService> create();
    ~KXX11HotKeyService() override;

    bool registerHotKey(KXHotKey* hotKey) override;
    void unregisterHotKey(KXHotKey* hotKey) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

    // The X modifier masks in use (for tests): Alt and NumLock as the
    // server's modifier map has them.
    unsigned altMask() const { return m_altMask; }
    unsigned numLockMask() const { return m_numLockMask; }

private:
    struct Grab {
        KXHotKey* hotKey = nullptr;
        unsigned keycode = 0;
        unsigned modifiers = 0;
        std::uint64_t serial = 0;  // tells a registration from a later one of the same hot key
    };

    KXX11HotKeyService(void* display, unsigned long root);
    void readModifierMap();
    // The lock combinations a grab is taken under.
    std::vector<unsigned> lockVariants() const;
    // Grabs (or gives back) the key under every lock combination; false
    // when the server refused any of the grabs.
    bool grab(unsigned keycode, unsigned modifiers);
    void ungrab(unsigned keycode, unsigned modifiers);
    bool shared(unsigned keycode, unsigned modifiers, const KXHotKey* except) const;

    void* m_display = nullptr;  // Display*, Qt's
    unsigned long m_root = 0;
    unsigned m_altMask = 0;
    unsigned m_numLockMask = 0;
    std::vector<Grab> m_grabs;
    std::uint64_t m_lastSerial = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
