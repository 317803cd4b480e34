#pragma once
// What the application delegate's roles (KXAppAvailability, KXAppAutoStatus,
// KXAppUpdateCheck, KXAppQuitSequence) ask of the core while they follow the
// service host's availability, reconnect, change the presence by themselves
// and end the process: reconnects and quiet logouts (posted to the core's proxy queue,
// never waited for), the connection state, the wanted and the own presence,
// and the silent update check. proxyCore() goes through the core's proxy;
// tests bring their own. Main thread.
#include <cstdint>
#include <functional>
#include <string>

class KXAppAvailabilityCore {
public:
    virtual ~KXAppAvailabilityCore() = default;
    // Each posted to the proxy queue; the core ignores them without a client.
    virtual void reconnect() = 0;
    virtual void logoutQuietly() = 0;
    // One step on the proxy queue: a quiet logout, then a reconnect.
    virtual void logoutQuietlyThenReconnect() = 0;
    // The connection is up (proxy state Connected).
    virtual bool isLoggedIn() const = 0;
    // A login of this run reached an open stream.
    virtual bool isLoginUser() const = 0;
    // The presence the user wants (0 and 6: stay offline).
    virtual std::int32_t wantsPresence() const = 0;
    // The presence the core holds for the user while connected (the one it
    // sent, or sends once the own card is here); 0 while not connected. Not
    // the own node's: a plain server gives no own node, and tells no client
    // its own presence.
    virtual std::int32_t ownPresence() const = 0;
    // Asks the core for a presence (posted to the proxy queue); with the
    // connection down and a presence other than 0 and 6 the core reconnects.
    virtual void changePresence(std::int32_t presence) = 0;
    // Asks whether a newer version exists for the mail domain (may be empty).
    virtual void checkForUpdate(const std::string& domain) = 0;
    // Ends the stream the way the service learns of it and reads (and
    // hands on) what still arrives until the service closes it, a few
    // seconds at most; then `done` runs, on any thread. Without an open
    // stream it runs at once.
    virtual void endStream(std::function<void()> done) { done(); }

    // The process's core.
    static KXAppAvailabilityCore& proxyCore();
};
