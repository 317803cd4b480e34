#pragma once

// Our client against the fake service over loopback TCP, driven the way the
// messaging core drives it: a reader thread calls recv(100000) in a loop and
// queues every parsed element; the thread that connects and sends also takes
// the elements off that queue and handles them (pump). Listener calls are
// recorded under a lock, since the transport reports failed reads from the
// reader thread.

#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/zlibpeer.h"
#include "xmpp/client/client.h"
#include "xmpp/im/rosteritem.h"
#include "xmpp/im/rosterlistener.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fakeint {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct DisconnectRecord {
    xmpp::ConnectionError reason;
    xmpp::StreamError streamError;  // as read during onDisconnect
    xmpp::AuthError authError;      // as read during onDisconnect
};

struct RosterEntry {
    std::string name;
    xmpp::RosterGroupList groups;
    std::string mobile;  // an attribute of the service's item, from the element copy
};

// Connection and roster listener that writes every call as a short text
// ("event:3", "connect", "disconnect:16", "roster:v7", "added:bob@d", ...).
class Recorder : public xmpp::ConnectionListener, public xmpp::RosterListener {
public:
    explicit Recorder(const xmpp::ClientBase& client) : client_(client) {}

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return events_;
    }
    // The events that start with one of the prefixes, in order.
    std::vector<std::string> events(std::initializer_list<const char*> prefixes) const {
        std::vector<std::string> out;
        for (const std::string& e : events()) {
            for (const char* p : prefixes) {
                if (e.rfind(p, 0) == 0) {
                    out.push_back(e);
                    break;
                }
            }
        }
        return out;
    }
    size_t count(const std::string& event) const {
        const auto all = events();
        return static_cast<size_t>(std::count(all.begin(), all.end(), event));
    }
    size_t connects() const { return count("connect"); }
    std::vector<DisconnectRecord> disconnects() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return disconnects_;
    }
    std::map<std::string, RosterEntry> roster() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return roster_;
    }
    xmpp::RosterSnapshot snapshot() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return snapshot_;
    }

    // ConnectionListener
    void onConnect() override { add("connect"); }
    void onDisconnect(xmpp::ConnectionError reason) override {
        std::lock_guard<std::mutex> lock(mutex_);
        disconnects_.push_back({reason, client_.streamError(), client_.authError()});
        events_.push_back("disconnect:" + std::to_string(reason));
    }
    void onRealName(const std::string& realname) override { add("realname:" + realname); }
    void onAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype) override {
        add("account:" + realname + "|" + cid + "|" + ctype);
    }
    void onBindError(xmpp::ResourceBindError error) override { add("binderror:" + std::to_string(error)); }
    void onSessionError(xmpp::SessionCreateError error) override { add("sessionerror:" + std::to_string(error)); }
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    void onStreamEvent(xmpp::StreamEvent event) override { add("event:" + std::to_string(event)); }
    void onParseError(int code, const std::string&, const std::string&) override {
        add("parseerror:" + std::to_string(code));
    }

    // RosterListener
    void onContactAdded(const xmpp::JID& jid) override { add("added:" + jid.bare()); }
    void onContactSubscribed(const xmpp::JID&) override {}
    void onContactRemoved(const xmpp::JID& jid) override { add("removed:" + jid.bare()); }
    void onContactUpdated(const xmpp::JID& jid) override { add("updated:" + jid.bare()); }
    void onContactUnsubscribed(const xmpp::JID&) override {}
    void onRosterReceived(const xmpp::Roster& roster, const xmpp::RosterSnapshot& snapshot) override {
        std::lock_guard<std::mutex> lock(mutex_);
        snapshot_ = snapshot;
        roster_.clear();
        for (const auto& [jid, item] : roster) {
            RosterEntry entry{item->name(), item->groups(), std::string()};
            entry.mobile = item->attribute("mobile");
            roster_[jid] = entry;
        }
        events_.push_back("roster:" + snapshot.version);
    }
    void onContactPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&,
                           const std::string&, const std::string&, const std::string&) override {}
    void onOwnPresence(const xmpp::RosterItem&, const std::string&, xmpp::PresenceShow, const std::string&) override {}
    bool onSubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    bool onUnsubscriptionRequest(const xmpp::JID&, const std::string&) override { return true; }
    void onStrangerPresence(const xmpp::Stanza&) override {}
    void onRosterRequestError(const xmpp::Stanza&) override { add("rostererror"); }
    xmpp::RosterSnapshot cachedRoster() override { return {}; }
    void storeRoster(const xmpp::RosterSnapshot&) override {}

private:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(event);
    }

    const xmpp::ClientBase& client_;
    mutable std::mutex mutex_;
    std::vector<std::string> events_;
    std::vector<DisconnectRecord> disconnects_;
    std::map<std::string, RosterEntry> roster_;
    xmpp::RosterSnapshot snapshot_;
};

// The client with the core's division of work between a reading thread and
// the thread that owns the login, the sends and the dispatch.
class FakeServiceClient : public xmpp::Client {
public:
    // Queued: elements are handled by pump() on the owning thread, as the core
    // does. Inline: the reading thread handles them itself (the library's own
    // way, without the core's override).
    enum class Dispatch { Queued, Inline };

    // Logs in as user@domain/resource at host:port (the service's port by default).
    FakeServiceClient(const kxtest::FakeService& service, const std::string& user, const std::string& password,
                      const std::string& resource, int port = 0, const std::string& host = "127.0.0.1")
        : xmpp::Client(user, password, service.domain(), resource, port ? port : service.xmppPort()), recorder(*this) {
        setServer(host);
        addConnectionListener(&recorder);
        rosterManager()->setListener(&recorder, false);
    }

    ~FakeServiceClient() override {
        stopReader();
        removeConnectionListener(&recorder);
        if (rosterManager()) rosterManager()->removeListener();
        std::lock_guard<std::mutex> lock(queueMutex_);
        for (xmpp::Tag* tag : queue_) delete tag;
        queue_.clear();
    }

    void startReader() {
        if (reader_.joinable()) return;
        reading_.store(true);
        reader_ = std::thread([this] {
            while (reading_.load()) {
                if (recv(100000) != xmpp::ConnNoError) std::this_thread::sleep_for(2ms);
            }
        });
    }

    void stopReader() {
        reading_.store(false);
        if (reader_.joinable()) reader_.join();
    }

    // The reading thread only parses; the element is handled by pump().
    void handleTag(xmpp::Tag* tag) override {
        if (dispatch == Dispatch::Inline) {
            xmpp::Client::handleTag(tag);
            return;
        }
        std::lock_guard<std::mutex> lock(queueMutex_);
        queue_.push_back(tag ? tag->deepCopy() : nullptr);
        queueReady_.notify_all();
    }

    // Handles every queued element on the calling thread; returns how many.
    size_t pump() {
        std::deque<xmpp::Tag*> batch;
        {
            std::lock_guard<std::mutex> lock(queueMutex_);
            batch.swap(queue_);
        }
        for (xmpp::Tag* tag : batch) {
            processTag(tag);
            delete tag;
        }
        return batch.size();
    }

    // Pumps until pred holds or the time is up.
    template <class Pred>
    bool waitUntil(Pred pred, std::chrono::milliseconds timeout = 5000ms) {
        const auto deadline = Clock::now() + timeout;
        for (;;) {
            pump();
            if (pred()) return true;
            if (Clock::now() >= deadline) return false;
            std::unique_lock<std::mutex> lock(queueMutex_);
            queueReady_.wait_for(lock, 5ms, [this] { return !queue_.empty(); });
        }
    }

    // Starts the reader, connects (non-blocking, as the core does) and waits
    // for the login to complete.
    bool login(std::chrono::milliseconds timeout = 5000ms) {
        startReader();
        const size_t before = recorder.connects();
        if (!connect(false)) return false;
        return waitUntil([&] { return recorder.connects() > before; }, timeout);
    }

    // Waits until onDisconnect has been called at least n times.
    bool waitForDisconnects(size_t n, std::chrono::milliseconds timeout = 5000ms) {
        return waitUntil([&] { return recorder.disconnects().size() >= n; }, timeout);
    }

    // Keeps handling elements for a short while, for "nothing more happens" checks.
    void settle(std::chrono::milliseconds time = 50ms) {
        const auto until = Clock::now() + time;
        waitUntil([&] { return Clock::now() >= until; }, time + 1000ms);
    }

    Recorder recorder;
    // Set before connecting.
    Dispatch dispatch = Dispatch::Queued;

private:
    std::thread reader_;
    std::atomic<bool> reading_{false};
    std::mutex queueMutex_;
    std::condition_variable queueReady_;
    std::deque<xmpp::Tag*> queue_;
};

// A loopback relay between one client and the service that keeps every byte
// the client wrote, so a test can read the client's stream exactly as the
// service received it.
class Tap {
public:
    explicit Tap(int targetPort) : target_(targetPort) {
        listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (listenFd_ < 0 || ::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            ::listen(listenFd_, 1) != 0 || ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] { run(); });
    }
    ~Tap() {
        stop_.store(true);
        if (thread_.joinable()) thread_.join();
        if (listenFd_ >= 0) ::close(listenFd_);
    }
    Tap(const Tap&) = delete;
    Tap& operator=(const Tap&) = delete;

    int port() const { return port_; }

    std::string clientBytes() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return fromClient_;
    }

    // The client's stream as text: what it wrote up to its compression
    // request as is, everything after that inflated.
    std::string clientText() const {
        const std::string raw = clientBytes();
        const std::string marker = "</compress>";
        const auto at = raw.find(marker);
        if (at == std::string::npos) return raw;
        xmpptest::ZlibPeer peer;
        return raw.substr(0, at + marker.size()) + peer.inflate(raw.substr(at + marker.size()));
    }

private:
    void run() {
        int client = -1;
        while (!stop_.load() && client < 0) {
            pollfd p{listenFd_, POLLIN, 0};
            if (::poll(&p, 1, 20) > 0) client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        }
        if (client < 0) return;
        const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(target_));
        if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(client);
            if (server >= 0) ::close(server);
            return;
        }
        char buffer[65536];
        // Each direction ends on its own: when the service closes, the
        // client's last bytes (its closing tag, say) are still recorded.
        bool open[2] = {true, true};
        const int fds[2] = {client, server};
        while ((open[0] || open[1]) && !stop_.load()) {
            pollfd p[2] = {{open[0] ? client : -1, POLLIN, 0}, {open[1] ? server : -1, POLLIN, 0}};
            if (::poll(p, 2, 20) <= 0) continue;
            for (int i = 0; i < 2; ++i) {
                if (!open[i] || !(p[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                const ssize_t n = ::recv(fds[i], buffer, sizeof buffer, 0);
                const int other = 1 - i;
                if (n <= 0) {
                    open[i] = false;
                    ::shutdown(fds[other], SHUT_WR);
                    continue;
                }
                if (i == 0) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    fromClient_.append(buffer, static_cast<size_t>(n));
                }
                ssize_t off = 0;
                while (off < n) {
                    const ssize_t w = ::send(fds[other], buffer + off, static_cast<size_t>(n - off), MSG_NOSIGNAL);
                    if (w <= 0) break;  // the other side is gone; keep recording this one
                    off += w;
                }
            }
        }
        ::close(client);
        ::close(server);
    }

    int target_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
    mutable std::mutex mutex_;
    std::string fromClient_;
};

// The "xml" texts of a log reply of the fake service, in order.
inline std::vector<std::string> logXml(const std::string& reply) {
    std::vector<std::string> out;
    const std::string start = "{\"seq\": ";
    for (size_t at = reply.find(start); at != std::string::npos; at = reply.find(start, at + 1)) {
        if (auto xml = kxtest::JsonObject::stringMember(reply.substr(at), "xml")) out.push_back(*xml);
    }
    return out;
}

// What the service received from (or, with "out", sent to) one account.
inline std::vector<std::string> serviceLog(kxtest::FakeService& service, const std::string& user,
                                           const std::string& direction = std::string()) {
    kxtest::JsonObject request;
    request.add("cmd", "log").add("user", user);
    if (!direction.empty()) request.add("direction", direction);
    return logXml(service.control(request.str()));
}

// Index of the first entry at or after `from` containing text, or -1.
inline int findEntry(const std::vector<std::string>& log, const std::string& text, int from = 0) {
    for (size_t i = static_cast<size_t>(std::max(from, 0)); i < log.size(); ++i) {
        if (log[i].find(text) != std::string::npos) return static_cast<int>(i);
    }
    return -1;
}

// A fake service shared by the tests of one suite, reset before each test,
// on top of the fixture Base (whose SetUp runs after the reset). A fixture
// that overrides SetUp calls this one first and returns when it failed.
template <class Base>
class FakeServiceSuiteOf : public Base {
protected:
    static void SetUpTestSuite() {
        service_ = new kxtest::FakeService();
        if (!service_->start()) {
            delete service_;
            service_ = nullptr;
        }
    }
    static void TearDownTestSuite() {
        delete service_;
        service_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(service_, nullptr) << "the fake service did not start";
        ASSERT_TRUE(service_->controlOk(R"({"cmd": "reset"})"));
        Base::SetUp();
    }

    kxtest::FakeService& service() { return *service_; }
    std::string domain() const { return service_->domain(); }
    std::string jidOf(const std::string& user, const std::string& resource = std::string()) const {
        return user + "@" + service_->domain() + (resource.empty() ? "" : "/" + resource);
    }

    void addAccount(const std::string& user, const std::string& password, const std::string& realname = std::string(),
                    const std::string& cid = std::string(), const std::string& ctype = std::string()) {
        ASSERT_TRUE(service_->controlOk(kxtest::JsonObject()
                                            .add("cmd", "add_account")
                                            .add("user", user)
                                            .add("password", password)
                                            .add("realname", realname)
                                            .add("cid", cid)
                                            .add("ctype", ctype)
                                            .str()));
    }

    void control(const std::string& request) {
        const std::string reply = service_->control(request);
        ASSERT_TRUE(kxtest::JsonObject::ok(reply)) << request << " -> " << reply;
    }

    static inline kxtest::FakeService* service_ = nullptr;
};

using FakeServiceSuite = FakeServiceSuiteOf<::testing::Test>;

}  // namespace fakeint
