/*
 * Runs two dbus-daemon processes and any number of mock services as child processes, and makes
 * method calls through short-lived gdbus processes. Each daemon reports its address, and each mock
 * its readiness, as a first line on captured stdout, so a start returns only after that handshake.
 * The session address doubles as the running flag: start() must succeed before startMock(), call()
 * or emitSignal() do anything. Logs and sockets share one temporary folder, which stop() drops
 * last.
 */
#include "tests/support/privatebuses.h"

#include <chrono>

#include "tests/support/temphome.h"

namespace kxtest {

namespace {
// Applies to each process separately, so start() can wait up to 40 seconds for its two daemons.
constexpr auto kReadyTimeout = std::chrono::seconds(20);

std::string kxBusFlag(PrivateBuses::Bus bus) { return bus == PrivateBuses::Bus::System ? "system" : "session"; }
}  // namespace

// Constructor and destructor are defined here because the header only forward-declares TempFolder,
// and unique_ptr needs the complete type to delete it.
PrivateBuses::PrivateBuses() = default;

PrivateBuses::~PrivateBuses() { stop(); }

bool PrivateBuses::startDaemon(PeerProcess& daemon, const std::string& socketName, std::string& address) {
    PeerProcess::Launch launch;
    // The session policy lets anyone own any name: what the mocks need on
    // both buses.
    launch.argv = {"dbus-daemon", "--session",         "--nofork",
                   "--nopidfile", "--print-address=1", "--address=unix:path=" + m_folder->path() + "/" + socketName};
    // The address comes through this pipe (descriptor 1 in --print-address=1), while stderr goes
    // to the log.
    launch.captureStdout = true;
    launch.outputFile = m_folder->path() + "/" + socketName + ".log";
    if (!daemon.start(launch)) {
        m_error = "dbus-daemon did not start: " + daemon.error();
        return false;
    }
    const auto line = daemon.readLine(kReadyTimeout);
    // rfind with position 0 is a prefix test. A daemon that fails it is still running: start()
    // ends it through stop().
    if (!line || line->rfind("unix:", 0) != 0) {
        m_error = "dbus-daemon printed no address (see " + launch.outputFile + ")";
        return false;
    }
    address = *line;
    return true;
}

bool PrivateBuses::start() {
    // Makes a second start() a restart; PeerProcess refuses to start while its old process is
    // still held.
    stop();
    m_folder = std::make_unique<TempFolder>("kx-dbus");
    // If the session daemon fails, the system one is not tried. stop() copes with either state and
    // leaves m_error alone, so the reason survives.
    if (!startDaemon(m_sessionDaemon, "session", m_sessionAddress) ||
        !startDaemon(m_systemDaemon, "system", m_systemAddress)) {
        stop();
        return false;
    }
    return true;
}

void PrivateBuses::stopMocks() {
    for (auto& mock : m_mocks) mock->stop(std::chrono::seconds(5));
    m_mocks.clear();
}

void PrivateBuses::stop() {
    // Mocks are clients of the daemons, so they end first.
    stopMocks();
    m_systemDaemon.stop(std::chrono::seconds(5));
    m_sessionDaemon.stop(std::chrono::seconds(5));
    m_sessionAddress.clear();
    m_systemAddress.clear();
    m_folder.reset();
}

std::vector<std::pair<std::string, std::string>> PrivateBuses::environment() const {
    return {{"DBUS_SESSION_BUS_ADDRESS", m_sessionAddress}, {"DBUS_SYSTEM_BUS_ADDRESS", m_systemAddress}};
}

bool PrivateBuses::startMock(const std::string& templateName, Bus bus, const std::string& parametersJson) {
    if (m_sessionAddress.empty()) {
        m_error = "the buses are not running";
        return false;
    }
    auto mock = std::make_unique<PeerProcess>();
    PeerProcess::Launch launch;
    launch.argv = {KX_PYTHON, "-B", KX_DBUSMOCK_SERVE, templateName, kxBusFlag(bus), parametersJson};
    launch.environment = environment();
    launch.captureStdout = true;
    // The number is the count of running mocks, so the first log is mock-0.log. A failed mock is
    // not counted, and the next attempt appends to the same file.
    launch.outputFile = m_folder->path() + "/mock-" + std::to_string(m_mocks.size()) + ".log";
    if (!mock->start(launch)) {
        m_error = "the " + templateName + " mock did not start: " + mock->error();
        return false;
    }
    const auto line = mock->readLine(kReadyTimeout);
    if (!line || *line != "ready") {
        m_error = "the " + templateName + " mock never got on the bus (see " + launch.outputFile + ")";
        mock->stop(std::chrono::seconds(2));
        return false;
    }
    // Held by pointer, since a PeerProcess can be neither copied nor moved.
    m_mocks.push_back(std::move(mock));
    return true;
}

bool PrivateBuses::call(Bus bus, const std::string& destination, const std::string& objectPath,
                        const std::string& method, const std::vector<std::string>& arguments, std::string* output) {
    if (m_sessionAddress.empty()) {
        m_error = "the buses are not running";
        return false;
    }
    PeerProcess gdbus;
    PeerProcess::Launch launch;
    launch.argv = {"gdbus",     "call",          "--address", address(bus), "--dest",
                   destination, "--object-path", objectPath,  "--method",   method};
    launch.argv.insert(launch.argv.end(), arguments.begin(), arguments.end());
    launch.captureStdout = true;
    launch.outputFile = m_folder->path() + "/gdbus.log";
    if (!gdbus.start(launch)) {
        m_error = "gdbus did not start: " + gdbus.error();
        return false;
    }
    // Reading to the end of output before waiting keeps gdbus from blocking on a full pipe. The
    // ten seconds apply to each line, not to the whole output.
    std::string printed;
    while (const auto line = gdbus.readLine(std::chrono::seconds(10))) printed += *line + "\n";
    const auto status = gdbus.wait(std::chrono::seconds(10));
    // Filled even when the call fails, but left untouched if gdbus could not be started.
    if (output) *output = printed;
    if (!status || PeerProcess::exitCode(*status) != 0) {
        m_error = "gdbus call " + method + " failed (see " + launch.outputFile + ")";
        return false;
    }
    return true;
}

bool PrivateBuses::emitSignal(Bus bus, const std::string& destination, const std::string& objectPath,
                              const std::string& interface, const std::string& name, const std::string& signature,
                              const std::string& arguments) {
    return call(bus, destination, objectPath, "org.freedesktop.DBus.Mock.EmitSignal",
                {interface, name, signature, arguments});
}

}  // namespace kxtest
