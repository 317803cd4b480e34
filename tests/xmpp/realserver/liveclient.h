#pragma once

// Our xmpp::Client on a real TCP connection to a test server, driven the way
// the messaging core drives it: one thread only reads (recv with a 100 ms
// timeout, in a loop), the test thread connects and sends. Listener and
// handler calls therefore arrive on the reading thread; they record what they
// see under the one mutex of the LiveClient and wake the test thread, which
// waits on conditions, never on fixed sleeps.

#include "tests/support/realserver.h"

#include "xmpp/client/client.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace realint {

using namespace std::chrono_literals;

// The transport with its socket calls tapped, so a test can look at the bytes
// as they crossed the wire (compressed or not).
class TappedConnection : public xmpp::ConnectionTCPClient {
public:
    using xmpp::ConnectionTCPClient::ConnectionTCPClient;

    std::string sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::string received() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_received;
    }

protected:
    ssize_t socketWrite(int fd, const char* data, std::size_t length) override {
        const ssize_t n = xmpp::ConnectionTCPClient::socketWrite(fd, data, length);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_sent.append(data, static_cast<size_t>(n));
        }
        return n;
    }
    ssize_t socketRead(int fd, char* buffer, std::size_t length) override {
        const ssize_t n = xmpp::ConnectionTCPClient::socketRead(fd, buffer, length);
        if (n > 0) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_received.append(buffer, static_cast<size_t>(n));
        }
        return n;
    }

private:
    mutable std::mutex m_mutex;
    std::string m_sent;
    std::string m_received;
};

// Makes the stream state a test needs to see readable.
class TestClient : public xmpp::Client {
public:
    using xmpp::Client::Client;
    using xmpp::ClientBase::compressionActive;
    using xmpp::ClientBase::streamId;
};

// A message as a handler saw it, copied while the stanza was alive.
struct SeenMessage {
    std::string from;
    std::string to;
    std::string type;
    std::string body;
    std::string thread;
    std::string seqId;
    std::string picserver;
    std::string xml;
};

class LiveClient : public xmpp::ConnectionListener, public xmpp::MessageSessionHandler, public xmpp::MessageHandler {
public:
    LiveClient(const kxtest::RealServer& server, const std::string& user, const std::string& password,
               const std::string& resource)
        : m_client(std::make_unique<TestClient>(user, password, server.domain(), resource, server.c2sPort())) {
        // A literal address: the server's domain is never looked up.
        m_connection = new TappedConnection(m_client.get(), m_client->logInstance(), server.host(), server.c2sPort());
        m_client->setConnection(m_connection);
        m_client->addConnectionListener(this);
    }

    ~LiveClient() override {
        stopReading();
        if (m_client->connectionState() != 0) m_client->disconnect(xmpp::ConnUserDisconnected);
        m_client->removeConnectionListener(this);
        m_client.reset();
    }

    LiveClient(const LiveClient&) = delete;
    LiveClient& operator=(const LiveClient&) = delete;

    TestClient& client() { return *m_client; }
    // Valid while the client keeps this transport (until the first disconnection).
    TappedConnection& wire() { return *m_connection; }

    // Every chat message the stream turns into a new session is taken, and
    // the sessions' messages are recorded (call before start()).
    void takeChatSessions() { m_client->setMessageSessionHandler(this, xmpp::SubtypeMessageChat); }

    // Connects (on the calling thread, as the core does) and starts reading.
    bool start() {
        if (!m_client->connect(false)) return false;
        m_reader = std::thread([this] { readLoop(); });
        return true;
    }

    // Until the login finished or the stream ended; true on a finished login.
    bool waitLoggedIn(std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return m_connects > 0 || !m_disconnects.empty(); });
        return m_connects > 0;
    }

    bool startAndLogIn(std::chrono::milliseconds timeout = 15s) { return start() && waitLoggedIn(timeout); }

    // The first disconnection reason, or -1 when there was none in time.
    int waitDisconnected(std::chrono::milliseconds timeout = 15s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait_for(lock, timeout, [this] { return !m_disconnects.empty(); });
        return m_disconnects.empty() ? -1 : m_disconnects.front();
    }

    // Waits until `condition` (evaluated under the recording mutex) holds.
    bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = 10s) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, timeout, condition);
    }

    // Runs `task` on the reading thread between two reads and waits for it.
    // Requests that register a reply handler go this way: the handler
    // registries belong to the thread that dispatches the stream.
    void onReader(std::function<void()> task) {
        if (!m_reader.joinable()) {
            task();
            return;
        }
        std::packaged_task<void()> job(std::move(task));
        auto done = job.get_future();
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            m_tasks.push_back(std::move(job));
        }
        done.get();
    }

    // For recorders of other interfaces that share this client's mutex.
    std::mutex& mutex() { return m_mutex; }
    void changed() { m_changed.notify_all(); }

    std::vector<xmpp::StreamEvent> streamEvents() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<int> disconnects() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_disconnects;
    }
    // The stream error condition at each disconnection.
    std::vector<xmpp::StreamError> streamErrors() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streamErrors;
    }
    std::vector<SeenMessage> messages() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages;
    }
    size_t messageCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_messages.size();
    }
    // Called with the recording mutex held: for waitUntil conditions.
    const std::vector<SeenMessage>& messagesLocked() const { return m_messages; }

    // ConnectionListener.
    void onConnect() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_connects;
        m_changed.notify_all();
    }
    void onDisconnect(xmpp::ConnectionError reason) override {
        // The stream forgets the condition once the listeners were told.
        const xmpp::StreamError condition = m_client ? m_client->streamError() : xmpp::StreamErrorUndefined;
        std::lock_guard<std::mutex> lock(m_mutex);
        m_disconnects.push_back(reason);
        m_streamErrors.push_back(condition);
        m_changed.notify_all();
    }
    void onRealName(const std::string&) override {}
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    void onStreamEvent(xmpp::StreamEvent event) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
        m_changed.notify_all();
    }

    // MessageSessionHandler: every new session reports to this client.
    void handleMessageSession(xmpp::MessageSession* session) override { session->setMessageHandler(this); }

    // MessageHandler.
    void handleMessage(xmpp::Stanza* stanza, xmpp::MessageSession*) override { record(stanza); }
    void handleMessageWithoutBody(xmpp::Stanza* stanza, xmpp::MessageSession*) override { record(stanza); }

private:
    void record(const xmpp::Stanza* stanza) {
        SeenMessage seen;
        seen.from = stanza->attributeValue("from");
        seen.to = stanza->attributeValue("to");
        seen.type = stanza->attributeValue("type");
        const xmpp::Tag* body = stanza->childNamed("body");
        seen.body = body ? body->text() : std::string();
        const xmpp::Tag* thread = stanza->childNamed("thread");
        seen.thread = thread ? thread->text() : std::string();
        seen.seqId = stanza->attributeValue("seq_id");
        seen.picserver = stanza->attributeValue("picserver");
        seen.xml = stanza->toXml();
        std::lock_guard<std::mutex> lock(m_mutex);
        m_messages.push_back(std::move(seen));
        m_changed.notify_all();
    }

    void runTasks() {
        std::deque<std::packaged_task<void()>> tasks;
        {
            std::lock_guard<std::mutex> lock(m_tasksMutex);
            tasks.swap(m_tasks);
        }
        for (auto& task : tasks) task();
    }

    void readLoop() {
        while (!m_stop.load()) {
            runTasks();
            if (m_client->connectionState() == 0) {
                std::this_thread::sleep_for(5ms);
                continue;
            }
            m_client->recv(100000);
        }
        runTasks();
    }

    void stopReading() {
        m_stop.store(true);
        if (m_reader.joinable()) m_reader.join();
    }

    std::unique_ptr<TestClient> m_client;
    TappedConnection* m_connection = nullptr;
    std::thread m_reader;
    std::atomic<bool> m_stop{false};
    std::mutex m_tasksMutex;
    std::deque<std::packaged_task<void()>> m_tasks;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    int m_connects = 0;
    std::vector<int> m_disconnects;
    std::vector<xmpp::StreamError> m_streamErrors;
    std::vector<xmpp::StreamEvent> m_events;
    std::vector<SeenMessage> m_messages;
};

}  // namespace realint
