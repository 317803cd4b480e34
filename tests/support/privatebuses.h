#pragma once
// Private D-Bus buses for tests of the desktop integration (banners, the
// login manager's sleep and lock signals, the screen saver, the tray).
//
// PrivateBuses runs two dbus-daemon processes (kxtest::PeerProcess: process
// groups of their own, gone with the test program) on Unix sockets in a
// temporary folder: a "session" bus and a second one that stands for the
// system bus. Both take the permissive session policy. environment() gives
// DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS for children; code
// under test connects to sessionAddress() and systemAddress() by name
// (QDBusConnection::connectToBus), never to the machine's own buses.
//
// startMock() runs one of python3-dbusmock's templates (logind,
// gnome_screensaver, notification_daemon, ...) through
// testing/dbusmock/serve.py and returns once the service owns its name;
// call() runs a method on a bus through gdbus (arguments in GVariant text,
// e.g. "[<true>]" for one boolean in an "av"), which is how a test makes a
// mock emit a signal:
//
//     buses.call(Bus::System, "org.freedesktop.login1", "/org/freedesktop/login1",
//                "org.freedesktop.DBus.Mock.EmitSignal",
//                {"org.freedesktop.login1.Manager", "PrepareForSleep", "b", "[<true>]"});
//
// emitSignal() is that call. The destructor (or stop()) ends the mocks, then
// the daemons, by pid. Failures are reported by false with the reason in
// error(). No GoogleTest and no Qt here.
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/peerprocess.h"

class TempFolder;

namespace kxtest {

class PrivateBuses {
public:
    enum class Bus { Session, System };

    PrivateBuses();
    ~PrivateBuses();
    PrivateBuses(const PrivateBuses&) = delete;
    PrivateBuses& operator=(const PrivateBuses&) = delete;

    // Starts both daemons and waits until they print their addresses.
    bool start();
    void stop();

    const std::string& sessionAddress() const { return m_sessionAddress; }
    const std::string& systemAddress() const { return m_systemAddress; }
    const std::string& address(Bus bus) const { return bus == Bus::System ? m_systemAddress : m_sessionAddress; }
    // DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS.
    std::vector<std::pair<std::string, std::string>> environment() const;

    // Runs a python3-dbusmock template (a name or a path to a template file)
    // on `bus`, with its parameters as a JSON object text; returns once it is
    // on the bus. The mock lives until stopMocks() or stop().
    bool startMock(const std::string& templateName, Bus bus, const std::string& parametersJson = "{}");
    void stopMocks();

    // gdbus call on `bus`; `output` (optional) gets what gdbus printed.
    bool call(Bus bus, const std::string& destination, const std::string& objectPath, const std::string& method,
              const std::vector<std::string>& arguments, std::string* output = nullptr);
    // A mock's org.freedesktop.DBus.Mock.EmitSignal; `arguments` is the
    // GVariant text of the "av" (e.g. "[<true>]", "@av []").
    bool emitSignal(Bus bus, const std::string& destination, const std::string& objectPath,
                    const std::string& interface, const std::string& name, const std::string& signature,
                    const std::string& arguments);

    const std::string& error() const { return m_error; }

private:
    bool startDaemon(PeerProcess& daemon, const std::string& socketName, std::string& address);

    std::unique_ptr<TempFolder> m_folder;
    PeerProcess m_sessionDaemon;
    PeerProcess m_systemDaemon;
    std::vector<std::unique_ptr<PeerProcess>> m_mocks;
    std::string m_sessionAddress;
    std::string m_systemAddress;
    std::string m_error;
};

}  // namespace kxtest
