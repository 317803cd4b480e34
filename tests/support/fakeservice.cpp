/*
 * Starts the fake service as a Python child process and talks to it over a loopback control
 * connection. start() spawns it, reads one line of JSON with its ports from its standard output
 * and connects to the control port; after that, control() sends one request line and returns one
 * reply line, and the offline helpers are built on it. The child's standard error goes to a
 * temporary file, shown when a test has failed. stop() ends the child and resets the state, so the
 * object can be started again.
 */
#include "tests/support/fakeservice.h"

#include "tests/support/descriptors.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/servicedomain.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <thread>

extern char** environ;

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

}  // namespace

FakeService::~FakeService() { stop(); }

// Returns true at once when the service is already running, and then ignores the options. Each
// failure after the standard error file is made releases what was opened so far.
bool FakeService::start(const Options& options) {
    if (running()) return true;
    domain_ = options.domain.empty() ? xmpp::SERVICE_DOMAIN : options.domain;

    stderrPath_ = TempFolder::base() + "/kx-fakeservice-XXXXXX";
    // mkstemp replaces the X's inside stderrPath_ itself, which is how closeFds() later knows the
    // file to remove.
    stderrFd_ = ::mkstemp(stderrPath_.data());
    if (stderrFd_ < 0) return false;
    ::fcntl(stderrFd_, F_SETFD, FD_CLOEXEC);

    int in[2], out[2];
    // Close-on-exec keeps the pipe ends held here out of the child, while the dup2 actions below
    // give it 0, 1 and 2 without that flag. A child that inherited the write end of its own
    // standard input would not see it end when this process closes stdinFd_ or dies.
    if (::pipe2(in, O_CLOEXEC) != 0) {
        closeFds();
        return false;
    }
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        closeFds();
        return false;
    }

    std::vector<std::string> args = {KX_PYTHON, "-B", KX_FAKESERVICE, "--domain", domain_, "--watch-stdin"};
    if (!options.config.empty()) {
        args.push_back("--config");
        args.push_back(options.config);
    }
    args.insert(args.end(), options.extraArgs.begin(), options.extraArgs.end());
    // These pointers lead into the strings of args, which must not change until posix_spawn has
    // returned.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, stderrFd_, 2);
    pid_t pid = -1;
    // posix_spawn returns the error number instead of setting errno. The child's pipe ends are
    // closed here whatever the result: with out[1] still open in this process, a service that died
    // early would not show as end of file, and the wait for its ports would last the whole
    // timeout.
    const int rc = ::posix_spawn(&pid, KX_PYTHON, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdinFd_ = in[1];
    stdoutFd_ = out[0];
    // pid_ is not set yet, so there is no child to stop and closing the descriptors is enough.
    if (rc != 0) {
        closeFds();
        return false;
    }
    pid_ = pid;

    if (!readPortsLine(stdoutFd_, options.startTimeoutMs) || controlPort() <= 0) {
        // The standard error text is fetched before stop(), which closes the file and may delete
        // it.
        ADD_FAILURE() << "the fake service did not report its ports; stderr:\n" << stderrText();
        stop();
        return false;
    }

    controlFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(controlPort()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (controlFd_ < 0 || ::connect(controlFd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ADD_FAILURE() << "cannot reach the fake service's control port";
        stop();
        return false;
    }
    return true;
}

bool FakeService::readPortsLine(int fd, int timeoutMs) {
    std::string buffer;
    // The buffer is local, so output that arrives along with the ports line is dropped; standard
    // output is not read again after this.
    return readLine(fd, buffer, portsLine_, Clock::now() + std::chrono::milliseconds(timeoutMs)) && !portsLine_.empty();
}

std::optional<int> FakeService::port(const std::string& name) const {
    const auto v = JsonObject::intMember(portsLine_, name);
    if (!v) return std::nullopt;
    return static_cast<int>(*v);
}

// Sends one request and waits for its reply; an empty string means no connection, a failed send or
// no reply in time. The mutex is held throughout, so requests from several threads queue up and
// cannot take each other's replies. The request must not contain a line break, since that ends it.
std::string FakeService::control(const std::string& request, int timeoutMs) {
    std::lock_guard<std::mutex> lock(controlMutex_);
    if (controlFd_ < 0) return {};
    const std::string line = request + "\n";
    size_t sent = 0;
    while (sent < line.size()) {
        // MSG_NOSIGNAL turns a closed connection into an error return instead of a SIGPIPE that
        // would end the test program. send may take only part of a large line, hence the loop.
        const ssize_t n = ::send(controlFd_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return {};
        sent += static_cast<size_t>(n);
    }
    // A large line (a picture, a roster) takes the service longer to read
    // and parse: a second more for each megabyte, so that a busy machine
    // is not taken for a service that does not answer.
    const int limit = timeoutMs + static_cast<int>(std::min<size_t>(line.size() >> 20, 600)) * 1000;
    // The service answers every line, in order: the replies to requests
    // whose wait ran out come first, and are no one's any more; the last
    // line read is this request's.
    ++unanswered_;
    std::string reply;
    // If one earlier request timed out, the count is now 2: the first line read is its late reply
    // and is overwritten by the second. The limit starts anew for each line, and a line cut off by
    // the deadline stays in pending_ for the next call.
    while (unanswered_ > 0) {
        if (!readLine(controlFd_, pending_, reply, Clock::now() + std::chrono::milliseconds(limit))) return {};
        --unanswered_;
    }
    return reply;
}

bool FakeService::controlOk(const std::string& request) { return JsonObject::ok(control(request)); }

std::string FakeService::stderrText() const {
    std::string text;
    if (stderrFd_ < 0) return text;
    char chunk[4096];
    off_t offset = 0;
    ssize_t n;
    // pread keeps its own offset. The child's standard error shares this descriptor's file
    // position, so a plain read or seek here would move the place where the service writes next.
    while ((n = ::pread(stderrFd_, chunk, sizeof chunk, offset)) > 0) {
        text.append(chunk, static_cast<size_t>(n));
        offset += n;
    }
    return text;
}

// Asks the service itself for its logs, so it has to run while the child is alive and without
// controlMutex_ held, as control() takes it.
void FakeService::reportFailure() {
    std::cerr << "---- fake service (ports " << portsLine_ << ")\n";
    if (controlFd_ >= 0) {
        // A log that holds a stanza of tens of megabytes is shown by its start.
        const auto shown = [](std::string text) {
            constexpr size_t kShown = size_t(256) << 10;
            if (text.size() > kShown) text = text.substr(0, kShown) + "... (" + std::to_string(text.size()) + " bytes)";
            return text;
        };
        std::cerr << "received: " << shown(control(R"({"cmd": "log"})", 2000)) << "\n";
        std::cerr << "sent: " << shown(control(R"({"cmd": "log", "direction": "out"})", 2000)) << "\n";
        std::cerr << "http: " << control(R"({"cmd": "http_log"})", 2000) << "\n";
        const auto offline = JsonObject::stringMember(control(R"({"cmd": "offline_log"})", 2000), "rows");
        if (offline && !offline->empty()) std::cerr << "offline files:\n" << *offline;
    }
}

// Returns the exit code of a service that ended by itself or on SIGTERM, and -1 if none was
// running, a signal ended it or it had to be killed.
int FakeService::stop() {
    if (pid_ <= 0) {
        closeFds();
        return -1;
    }
    // The logs are fetched before the signal, while the service can still answer; its standard
    // error is printed after it has ended, when the text is complete.
    const bool failed = ::testing::Test::HasFailure();
    if (failed) reportFailure();
    ::kill(pid_, SIGTERM);
    int status = 0;
    int result = -1;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    while (true) {
        const pid_t r = ::waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        // An error other than an interruption means there is no such child to wait for, so polling
        // on would be pointless.
        if (r < 0 && errno != EINTR) break;
        if (Clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            // SIGKILL cannot be caught, so this wait may block; it collects the child so that no
            // zombie is left, and result stays -1.
            while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
            }
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
    if (failed) std::cerr << "stderr:\n" << stderrText() << "----\n";
    closeFds();
    return result;
}

// Works at whatever point start() gave up, because closeFd skips descriptors that are -1. The
// pending bytes and the unanswered count belong to the old connection; kept, they would make the
// first request after a restart wait for replies that never come.
void FakeService::closeFds() {
    closeFd(controlFd_);
    closeFd(stdinFd_);
    closeFd(stdoutFd_);
    closeFd(stderrFd_);
    if (!stderrPath_.empty() && !TempFolder::keepRequested()) ::unlink(stderrPath_.c_str());
    stderrPath_.clear();
    pending_.clear();
    unanswered_ = 0;
}

std::string FakeService::offlinePassword() {
    return JsonObject::stringMember(control(R"({"cmd": "offline_password"})"), "password").value_or("");
}

bool FakeService::setOfflinePassword(const std::string& password) {
    return controlOk(JsonObject().add("cmd", "offline_password").add("password", password).str());
}

std::string FakeService::offlineCheck(const std::string& fid) {
    const std::string reply = control(JsonObject().add("cmd", "offline_check").add("fid", fid).str());
    return JsonObject::stringMember(reply, "check").value_or("");
}

// Without a "held" member the command only asks; offlineCut() sends the same command with one to
// set the value.
std::optional<long long> FakeService::offlineHeld(const std::string& fid) {
    const std::string reply = control(JsonObject().add("cmd", "offline_held").add("fid", fid).str());
    if (!JsonObject::ok(reply)) return std::nullopt;
    return JsonObject::intMember(reply, "held");
}

bool FakeService::offlineCut(const std::string& fid, long long held) {
    return controlOk(JsonObject().add("cmd", "offline_held").add("fid", fid).add("held", held).str());
}

// The bytes travel as Base64 because a request is one line of JSON text. A negative fsize leaves
// that member out.
bool FakeService::offlineStore(const std::string& fid, const std::string& bytes, long long fsize) {
    JsonObject request;
    request.add("cmd", "offline_stream").add("fid", fid).add("data", xmpp::Base64::encode(bytes));
    if (fsize >= 0) request.add("fsize", fsize);
    return controlOk(request.str());
}

// The service writes the stream to a file in a folder made here, and only the acknowledgement
// crosses the control connection. The contents are copied out before the folder object goes away.
std::optional<std::string> FakeService::offlineStream(const std::string& fid) {
    TempFolder folder("kx-offline-stream");
    const std::string path = folder.path() + "/stream";
    const std::string reply =
        control(JsonObject().add("cmd", "offline_stream").add("fid", fid).add("save", path).str(), 30000);
    if (!JsonObject::ok(reply)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// knobMembers is spliced in as raw JSON members without braces: "x": 1 with clear set gives
// {"cmd": "offline_fault", "clear": true, "x": 1}.
bool FakeService::offlineFault(const std::string& knobMembers, bool clear) {
    std::string request = R"({"cmd": "offline_fault", "clear": )" + std::string(clear ? "true" : "false");
    if (!knobMembers.empty()) request += ", " + knobMembers;
    return controlOk(request + "}");
}

// The reply carries the log as one string, a request per line with ten tab-separated fields. An
// empty fid asks without a filter, and a missing reply gives an empty list.
std::vector<FakeService::OfflineRequest> FakeService::offlineLog(const std::string& fid) {
    JsonObject request;
    request.add("cmd", "offline_log");
    if (!fid.empty()) request.add("fid", fid);
    std::vector<OfflineRequest> out;
    const auto rows = JsonObject::stringMember(control(request.str(), 30000), "rows");
    if (!rows) return out;
    std::istringstream lines(*rows);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> f;
        std::string::size_type start = 0;
        while (true) {
            const auto tab = line.find('\t', start);
            // Empty fields are kept, so two tabs in a row still count as a field between them and
            // the positions below stay right.
            f.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
            if (tab == std::string::npos) break;
            start = tab + 1;
        }
        if (f.size() != 10) continue;
        // The whole text must be a number, otherwise the fallback is used. The offset falls back
        // to -1, which sets a missing one apart from a real 0.
        const auto number = [](const std::string& text, long long fallback) {
            char* end = nullptr;
            const long long v = std::strtoll(text.c_str(), &end, 10);
            return !text.empty() && end && *end == '\0' ? v : fallback;
        };
        // A present value comes with one leading character, dropped here: an empty field means no
        // header, while a single character means a header with an empty value.
        const auto present = [](const std::string& text) -> std::optional<std::string> {
            if (text.empty()) return std::nullopt;
            return text.substr(1);
        };
        OfflineRequest r;
        r.seq = number(f[0], 0);
        r.method = f[1];
        r.fid = f[2];
        r.offset = number(f[3], -1);
        r.bodySize = number(f[4], 0);
        r.status = static_cast<int>(number(f[5], 0));
        r.range = present(f[6]);
        r.requestRange = present(f[7]);
        r.sent = number(f[8], 0);
        // The last field is searched for words, so both flags can be set on one row.
        r.closed = f[9].find("closed") != std::string::npos;
        r.stalled = f[9].find("stalled") != std::string::npos;
        out.push_back(std::move(r));
    }
    return out;
}

}  // namespace kxtest
