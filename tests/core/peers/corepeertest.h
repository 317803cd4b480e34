#pragma once
// Cores as separate processes: CorePeer runs one kx_corepeer with a private
// home folder, sends it commands and waits for its replies and events;
// CorePeerSuite starts the fake service once per suite and resets it before
// each case.
//
// A reader thread takes the peer's output as it comes, so a peer never
// stalls on a full pipe while the test waits on something else (the fake
// service's log, the other peer). Every peer is stopped by its pid when the
// CorePeer goes, also after a failed assertion; when the case has failed, the
// tail of the peer's lines and of its standard error is printed first.
#include <gtest/gtest.h>

#include <csignal>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "testing/corepeer/peerjson.h"
#include "tests/support/fakeservice.h"
#include "tests/support/fakeserviceclient.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"

namespace corepeer {
// Failed expectations print the line as the peer wrote it.
inline void PrintTo(const Json& value, std::ostream* out) { *out << value.dump(); }
}  // namespace corepeer

namespace corepeertest {

using corepeer::Json;
using namespace std::chrono_literals;
using PeerClock = std::chrono::steady_clock;

// Looks at `condition` every `every` until it holds; false when it did not
// hold within `limit`. What a test waits for outside the peers' lines (the
// service's logs and counters, a peer's caches as a command reads them) is
// awaited through here, never slept for.
template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit, std::chrono::milliseconds every = 20ms) {
    const auto deadline = PeerClock::now() + limit;
    while (!condition()) {
        if (PeerClock::now() >= deadline) return false;
        // Pace of a poll: the condition is looked at again.
        std::this_thread::sleep_for(every);
    }
    return true;
}

class CorePeer {
public:
    using Match = std::function<bool(const Json&)>;

    explicit CorePeer(std::string name)
        : m_name(std::move(name)), m_folder("kx-corepeer-" + m_name), m_root(m_folder.path()) {
        for (const char* sub : {"/home", "/data", "/config", "/cache", "/usercache", "/heads"})
            std::filesystem::create_directories(m_root + sub);
    }
    // A peer still running is asked to quit: every case thereby also checks
    // that the peer shuts down cleanly (under the sanitizers, that nothing
    // leaked or broke on the way out).
    ~CorePeer() {
        if (m_process.alive()) {
            const auto code = quitAndWait();
            EXPECT_EQ(code, std::optional<int>(0)) << m_name << " did not quit cleanly";
        }
        if (::testing::Test::HasFailure()) printTail();
        stop();
    }
    CorePeer(const CorePeer&) = delete;
    CorePeer& operator=(const CorePeer&) = delete;

    const std::string& name() const { return m_name; }
    const std::string& root() const { return m_root; }
    // Folders for the core's configuration, each ending with "/".
    std::string userCacheFolder() const { return m_root + "/usercache/"; }
    std::string headFolder() const { return m_root + "/heads/"; }
    std::string errorsPath() const { return m_root + "/stderr.txt"; }

    // Starts the peer against the service's XMPP port and waits for its
    // "ready" line.
    bool start(int xmppPort) {
        kxtest::PeerProcess::Launch launch;
        launch.argv = {KX_COREPEER, "--host", "127.0.0.1", "--port", std::to_string(xmppPort)};
        launch.environment = {{"HOME", m_root + "/home"},
                              {"XDG_DATA_HOME", m_root + "/data"},
                              {"XDG_CONFIG_HOME", m_root + "/config"},
                              {"XDG_CACHE_HOME", m_root + "/cache"}};
        launch.outputFile = errorsPath();
        launch.captureStdout = true;
        launch.feedStdin = true;
        if (!m_process.start(launch)) {
            ADD_FAILURE() << m_name << ": " << m_process.error();
            return false;
        }
        m_reading = true;
        m_reader = std::thread([this] { readLoop(); });
        return waitEvent("ready", {}, 20s).has_value();
    }

    // The running peer's process id.
    pid_t pid() const { return m_process.pid(); }

    // Sends one command (a "tag" is added to tell its reply apart) and
    // returns the reply; on timeout an object with "ok": false.
    Json command(Json request, std::chrono::milliseconds timeout = 15s) {
        const long long tag = ++m_nextTag;
        request.set("tag", tag);
        if (!m_process.writeLine(request.dump()))
            return Json::object().set("ok", false).set("error", "the peer's input is closed");
        return takeReply([tag](const Json& reply) { return reply["tag"].integer(-1) == tag; }, timeout)
            .value_or(Json::object().set("ok", false).set("error", "no reply to " + request.dump()));
    }
    // Writes a line as given (no tag) and returns the next untagged reply.
    Json rawCommand(const std::string& line, std::chrono::milliseconds timeout = 15s) {
        if (!m_process.writeLine(line))
            return Json::object().set("ok", false).set("error", "the peer's input is closed");
        return takeReply([](const Json& reply) { return !reply.has("tag"); }, timeout)
            .value_or(Json::object().set("ok", false).set("error", "no reply"));
    }
    // The command's reply says "ok": true (a failure names the reply).
    ::testing::AssertionResult commandOk(const Json& request, std::chrono::milliseconds timeout = 15s) {
        const Json reply = command(request, timeout);
        if (reply["ok"].boolean()) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << m_name << ": " << request.dump() << " -> " << reply.dump();
    }

    // The first event of that name (and matching, when given) not taken
    // before, waiting for it; taking it means a later wait skips it.
    std::optional<Json> waitEvent(const std::string& event, const Match& match = {},
                                  std::chrono::milliseconds timeout = 15s) {
        std::unique_lock lock(m_mutex);
        const auto deadline = PeerClock::now() + timeout;
        for (;;) {
            for (auto& entry : m_events) {
                if (entry.taken || entry.line["event"].str() != event || (match && !match(entry.line))) continue;
                entry.taken = true;
                return entry.line;
            }
            if (!m_reading || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }
    // Every event of that name seen so far, taken or not, in order.
    std::vector<Json> events(const std::string& event) const {
        std::lock_guard lock(m_mutex);
        std::vector<Json> out;
        for (const auto& entry : m_events)
            if (entry.line["event"].str() == event) out.push_back(entry.line);
        return out;
    }

    // Events of that name from now on are only counted, neither kept nor
    // written to the transcript: a benchmark's flood of lines would fill
    // the test program's memory.
    void countOnly(const std::string& event) {
        std::lock_guard lock(m_mutex);
        m_countOnly.insert(event);
    }
    // How many events of that name were only counted.
    std::size_t countedEvents(const std::string& event) const {
        std::lock_guard lock(m_mutex);
        const auto found = m_counted.find(event);
        return found == m_counted.end() ? 0 : found->second;
    }

    // Where the first event of that name (and matching, when given) stands
    // among all events seen so far; -1 when there is none.
    long eventIndex(const std::string& event, const Match& match = {}) const {
        std::lock_guard lock(m_mutex);
        for (std::size_t i = 0; i < m_events.size(); ++i) {
            const Json& line = m_events[i].line;
            if (line["event"].str() == event && (!match || match(line))) return static_cast<long>(i);
        }
        return -1;
    }

    // Logs in and waits for the login's result.
    ::testing::AssertionResult login(const std::string& user, const std::string& password, int presence = 1) {
        auto ok = commandOk(
            Json::object().set("cmd", "login").set("user", user).set("password", password).set("presence", presence));
        if (!ok) return ok;
        const auto result = waitEvent("LoginResult");
        if (!result || (*result)["result"].integer(-1) != 0)
            return ::testing::AssertionFailure() << m_name << ": no LoginResult 0 for " << user;
        return ::testing::AssertionSuccess();
    }

    // Closes the peer's input, or sends "quit", and waits for the exit;
    // the exit code, or nothing when it did not end in time.
    std::optional<int> closeInputAndWait(std::chrono::milliseconds timeout = 10s) {
        m_process.closeStdin();
        return waitExit(timeout);
    }
    std::optional<int> quitAndWait(std::chrono::milliseconds timeout = 10s) {
        if (!m_process.writeLine(Json::object().set("cmd", "quit").dump())) return std::nullopt;
        return waitExit(timeout);
    }

    // Ends the peer at once by its pid with SIGKILL, as a crash does;
    // start() runs it again on the same folders.
    void kill() {
        if (m_process.alive()) ::kill(m_process.pid(), SIGKILL);
        endReader();
        m_process.wait(10s);
        m_stopping = false;
    }

    // Stops the peer by its pid (SIGTERM, then SIGKILL) if it still runs.
    void stop() {
        endReader();
        m_process.stop(std::chrono::seconds(3));
    }

    // The last lines the peer wrote (logger lines left out) and the end of
    // its standard error.
    void printTail(std::size_t lines = 60) const {
        std::vector<std::string> tail;
        {
            std::lock_guard lock(m_mutex);
            for (const auto& text : m_transcript)
                if (text.find("\"HandleLogger\"") == std::string::npos) tail.push_back(text);
        }
        if (tail.size() > lines) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(lines));
        std::cerr << "---- " << m_name << ": last lines\n";
        for (const auto& text : tail) std::cerr << text.substr(0, 2000) << '\n';
        std::string errors = readWholeFile(errorsPath());
        if (errors.size() > 6000) errors.erase(0, errors.size() - 6000);
        std::cerr << "---- " << m_name << ": standard error (end)\n" << errors << "\n----\n";
    }

private:
    struct Entry {
        Json line;
        bool taken = false;
    };

    std::optional<Json> takeReply(const Match& match, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        const auto deadline = PeerClock::now() + timeout;
        for (;;) {
            for (auto it = m_replies.begin(); it != m_replies.end(); ++it) {
                if (!match(*it)) continue;
                Json reply = std::move(*it);
                m_replies.erase(it);
                return reply;
            }
            if (!m_reading || m_changed.wait_until(lock, deadline) == std::cv_status::timeout) return std::nullopt;
        }
    }

    std::optional<int> waitExit(std::chrono::milliseconds timeout) {
        endReader();
        const auto status = m_process.wait(timeout);
        if (!status) return std::nullopt;
        return kxtest::PeerProcess::exitCode(*status);
    }

    void readLoop() {
        for (;;) {
            auto line = m_process.readLine(50ms);
            if (!line) {
                if (m_stopping.load() || !m_process.alive()) break;
                continue;
            }
            auto parsed = Json::parse(*line);
            std::lock_guard lock(m_mutex);
            if (parsed && !m_countOnly.empty() && m_countOnly.count((*parsed)["event"].str())) {
                ++m_counted[(*parsed)["event"].str()];
                m_changed.notify_all();
                continue;
            }
            m_transcript.push_back(*line);
            if (!parsed) {
                ADD_FAILURE() << m_name << " wrote a line that is not JSON: " << *line;
            } else if (parsed->has("reply")) {
                m_replies.push_back(std::move(*parsed));
            } else {
                m_events.push_back({std::move(*parsed)});
            }
            m_changed.notify_all();
        }
        std::lock_guard lock(m_mutex);
        m_reading = false;
        m_changed.notify_all();
    }

    // Before the process is waited for or stopped: the reader must not read
    // a descriptor that stop() closes.
    void endReader() {
        if (!m_reader.joinable()) return;
        // Lines already written are still read: the loop ends at the first
        // quiet moment.
        m_stopping = true;
        m_reader.join();
    }

    std::string m_name;
    TempFolder m_folder;
    std::string m_root;
    kxtest::PeerProcess m_process;
    std::thread m_reader;
    std::atomic<bool> m_reading{false};
    std::atomic<bool> m_stopping{false};
    long long m_nextTag = 0;

    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Json> m_replies;
    std::deque<Entry> m_events;
    std::vector<std::string> m_transcript;
    std::set<std::string> m_countOnly;
    std::map<std::string, std::size_t> m_counted;
};

// The fake service for a suite of peer tests, reset before every case.
class CorePeerSuite : public fakeint::FakeServiceSuiteOf<::testing::Test> {
protected:
    // One control request whose reply must say "ok"; the reply.
    Json control(const Json& request) {
        const std::string text = service_->control(request.dump());
        auto reply = Json::parse(text);
        EXPECT_TRUE(reply && (*reply)["ok"].boolean()) << request.dump() << " -> " << text;
        return reply.value_or(Json());
    }
    void addAccount(const std::string& user, const std::string& password) {
        control(Json::object().set("cmd", "add_account").set("user", user).set("password", password));
    }
    // Each of the users sees every other one, subscription both, in one group.
    void befriend(const std::vector<std::string>& users, const std::string& group = "Team") {
        for (const auto& user : users) {
            Json items = Json::array();
            for (const auto& other : users) {
                if (other == user) continue;
                items.push(Json::object()
                               .set("jid", jidOf(other))
                               .set("name", other)
                               .set("subscription", "both")
                               .set("groups", Json::strings({group})));
            }
            control(Json::object().set("cmd", "set_roster").set("user", user).set("items", std::move(items)));
        }
    }
    // What the service received from (or, with "out", sent to) a user.
    std::vector<std::string> serviceLog(const std::string& user, const std::string& direction = {}) {
        Json request = Json::object().set("cmd", "log").set("user", user);
        if (!direction.empty()) request.set("direction", direction);
        std::vector<std::string> xml;
        const Json reply = control(request);
        for (const auto& entry : reply["log"].items()) xml.push_back(entry["xml"].str());
        return xml;
    }
    // Waits until the user's log holds an entry with every text; its xml.
    std::optional<std::string> waitServiceLog(const std::string& user, const std::vector<std::string>& texts,
                                              const std::string& direction = {},
                                              std::chrono::milliseconds timeout = 15s) {
        std::optional<std::string> found;
        waitFor(
            [&] {
                for (const auto& xml : serviceLog(user, direction)) {
                    bool all = true;
                    for (const auto& text : texts) all = all && xml.find(text) != std::string::npos;
                    if (!all) continue;
                    found = xml;
                    return true;
                }
                return false;
            },
            timeout, 50ms);
        return found;
    }

    // A started peer (the case fails when it does not start).
    std::unique_ptr<CorePeer> startPeer(const std::string& name) {
        auto peer = std::make_unique<CorePeer>(name);
        EXPECT_TRUE(peer->start(service_->xmppPort())) << name << " did not start";
        return peer;
    }
};

}  // namespace corepeertest
