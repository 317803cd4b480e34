#include "tests/support/xvfbdisplay.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "tests/support/temphome.h"

namespace kxtest {

namespace {

// One entry of an X authority file: a wildcard family and an empty display
// number match every host and display, so the one file serves the server
// (-auth, read before it knows its number) and its clients.
std::string xvfbAuthorityEntry(const std::string& cookie) {
    std::string out;
    auto put16 = [&](size_t v) {
        out.push_back(static_cast<char>((v >> 8) & 0xff));
        out.push_back(static_cast<char>(v & 0xff));
    };
    auto putField = [&](const std::string& field) {
        put16(field.size());
        out += field;
    };
    put16(0xffff);  // FamilyWild
    putField("");   // address
    putField("");   // display number
    putField("MIT-MAGIC-COOKIE-1");
    putField(cookie);
    return out;
}

std::string xvfbRandomCookie() {
    std::string cookie(16, '\0');
    std::ifstream urandom("/dev/urandom", std::ios::binary);
    if (!urandom.read(cookie.data(), static_cast<std::streamsize>(cookie.size()))) {
        std::random_device device;
        for (auto& c : cookie) c = static_cast<char>(device());
    }
    return cookie;
}

// The pid in an X lock file ("      1234\n"), or -1.
pid_t xvfbLockOwner(const std::string& path) {
    const std::string text = readWholeFile(path);
    size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    pid_t pid = 0;
    bool any = false;
    for (; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i, any = true)
        pid = pid * 10 + (text[i] - '0');
    return any ? pid : -1;
}

// Whether a Unix socket file is there with nobody accepting on it.
bool xvfbSocketIsStale(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool refused =
        ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 && errno == ECONNREFUSED;
    ::close(fd);
    return refused;
}

}  // namespace

XvfbDisplay::XvfbDisplay() = default;

XvfbDisplay::~XvfbDisplay() { stop(); }

bool XvfbDisplay::fail(const std::string& reason) {
    m_error = reason;
    const std::string output = log();
    if (!output.empty()) m_error += "\nXvfb said:\n" + output;
    m_server.stop(std::chrono::seconds(2));
    removeLeftovers();
    m_number = -1;
    m_display.clear();
    return false;
}

bool XvfbDisplay::start(const Options& options) {
    if (running()) {
        m_error = "the display is already running";
        return false;
    }
    m_error.clear();
    try {
        m_folder = std::make_unique<TempFolder>("kx-xvfb");
    } catch (const std::exception& e) {
        m_error = std::string("cannot make the display's folder: ") + e.what();
        return false;
    }
    m_xauthority = m_folder->path() + "/Xauthority";
    m_logPath = m_folder->path() + "/xvfb.log";
    writeWholeFile(m_xauthority, xvfbAuthorityEntry(xvfbRandomCookie()));
    ::chmod(m_xauthority.c_str(), 0600);

    PeerProcess::Launch launch;
    // Xvfb writes the number it chose to -displayfd once it listens; our
    // standard output pipe is that descriptor.
    launch.argv = {
        "Xvfb",
        "-displayfd",
        "1",
        "-screen",
        "0",
        std::to_string(options.width) + "x" + std::to_string(options.height) + "x" + std::to_string(options.depth),
        "-nolisten",
        "tcp",
        "-auth",
        m_xauthority,
        "-noreset",
        "-br"};  // a black root window: what is not black in a capture is a window
    launch.captureStdout = true;
    launch.outputFile = m_logPath;
    if (!m_server.start(launch)) return fail("cannot start Xvfb: " + m_server.error());
    m_lastPid = m_server.pid();

    const auto deadline = std::chrono::steady_clock::now() + options.startTimeout;
    const auto line = m_server.readLine(options.startTimeout);
    if (!line) {
        // Its standard output closed early: the server is ending.
        return fail(std::chrono::steady_clock::now() < deadline
                        ? "Xvfb ended before it reported a display"
                        : "Xvfb reported no display within " + std::to_string(options.startTimeout.count()) + " ms");
    }
    int number = -1;
    try {
        size_t used = 0;
        number = std::stoi(*line, &used);
        if (used != line->size()) number = -1;
    } catch (const std::exception&) {
        number = -1;
    }
    if (number < 0) return fail("Xvfb reported an unexpected display: \"" + *line + "\"");
    m_number = number;
    m_display = ":" + std::to_string(number);
    return true;
}

void XvfbDisplay::stop(std::chrono::milliseconds grace) {
    if (m_server.started()) m_server.stop(grace);
    removeLeftovers();
    m_number = -1;
    m_display.clear();
}

void XvfbDisplay::removeLeftovers() {
    // A server killed with SIGKILL leaves its socket (and, where it takes
    // one, its lock file). Only what is ours goes: the lock names its owner,
    // and a socket is stale when nobody listens on it any more (another
    // server may have taken the number since).
    if (m_number < 0 || m_lastPid <= 0) return;
    std::error_code ignored;
    const std::string socketPath = "/tmp/.X11-unix/X" + std::to_string(m_number);
    if (xvfbSocketIsStale(socketPath)) std::filesystem::remove(socketPath, ignored);
    const std::string lock = "/tmp/.X" + std::to_string(m_number) + "-lock";
    if (xvfbLockOwner(lock) == m_lastPid) std::filesystem::remove(lock, ignored);
}

std::vector<std::pair<std::string, std::string>> XvfbDisplay::environment() const {
    return {{"DISPLAY", m_display}, {"XAUTHORITY", m_xauthority}};
}

std::string XvfbDisplay::log() const { return m_logPath.empty() ? std::string() : readWholeFile(m_logPath); }

}  // namespace kxtest
