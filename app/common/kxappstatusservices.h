#pragma once
// What the main window asks of the application delegate about the user's
// status: the presence kind the user chose, the signed-in account, and the
// login window the main window replaces (hidden once the main window shows,
// asked to sign in again when the user goes online after a log-out). The
// delegate registers itself while it lives; the main window controller takes
// it from its environment, else the registered one. Main thread only.
#include <cstdint>
#include <optional>
#include <string>

class KXAppStatusServices {
public:
    virtual ~KXAppStatusServices() = default;

    // The kind the user chose (1 online, 4 busy, 5 away, 6 offline, 255
    // invisible); the automatic changes come back to it.
    virtual void setUserKind(std::uint64_t kind) = 0;
    // The account signed in at the login window; nullopt before a sign-in.
    virtual const std::optional<std::string>& loginUser() const = 0;
    // The login window, when there is one: hidden, or asked to sign in again.
    virtual void orderOutLoginWindow() = 0;
    virtual void reSigninLoginWindow() = 0;

    // Every desktop this runs on has the banner service with actions and
    // replies that these answers once guarded.
    static bool isOnLionOrNewer() { return true; }
    static bool isOnMountainLionOrNewer() { return true; }
    static bool isOnMavericksOrNewer() { return true; }

    // The registered one; null while there is none.
    static KXAppStatusServices* shared();
    // Registers `services` (null: none).
    static void setShared(KXAppStatusServices* services);
};
