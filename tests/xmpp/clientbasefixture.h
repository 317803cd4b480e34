/*
 * Runs a ClientBase over a MemoryConnection, so tests push server text in and read what the client
 * wrote without a socket. StreamTest::SetUp() connects TestClient, whose createDefaultConnection()
 * supplies the transport, and feeds it the server's header; after that receive() queues text and
 * pumps client.recv(), and sent() reads back the client's side. The stream's callbacks end up in
 * TestClient's counters and in RecordingListener. That listener and RecordingLog guard their
 * records with a mutex and hand out copies.
 */
#pragma once

// A concrete stream core over the in-memory transport, and a listener that
// records what it is told; shared by the stream, dispatch and SASL tests.

#include "tests/xmpp/memoryconnection.h"

#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/xml/loghandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

namespace xmpp::test {

class TestClient : public ClientBase {
public:
    explicit TestClient(const std::string& server = "127.0.0.1") : ClientBase(NS_CLIENT, "secret", server, 5222) {
        jid().setUsername("alice");
        jid().setServer("example.org");
    }

    ConnectionBase* createDefaultConnection() override {
        auto* connection = new MemoryConnection(this);
        // nextConnectResult is read when the transport is made, so a test sets it before the
        // connect it should affect.
        connection->setConnectResult(nextConnectResult);
        ++created;
        return connection;
    }

    void handleStreamStart() override { ++streamStarts; }
    // The name is recorded whatever is returned, so elements also lists the stanzas this client
    // reports as not consumed.
    bool handleElement(Stanza* stanza) override {
        elements.push_back(stanza->elementName());
        return consumeElements;
    }
    void finishLogin() override {}
    void resetState() override { ++resets; }

    // The current transport (null when none); owned by the stream.
    MemoryConnection* memory() const { return static_cast<MemoryConnection*>(connection()); }

    using ClientBase::compression;
    using ClientBase::compressionActive;
    using ClientBase::encryptionActive;
    using ClientBase::jid;
    using ClientBase::setAuthed;
    using ClientBase::setCompressionActive;
    using ClientBase::setEncryptionActive;
    using ClientBase::streamId;

    ConnectionError nextConnectResult = ConnNoError;
    int created = 0;
    int streamStarts = 0;
    int resets = 0;
    bool consumeElements = false;
    std::vector<std::string> elements;
};

class RecordingListener : public ConnectionListener {
public:
    explicit RecordingListener(ClientBase* client = nullptr) : m_client(client) {}

    void onConnect() override { add("connect"); }
    // Takes the lock itself instead of calling add(), which would lock the same non-recursive
    // mutex again and deadlock. All three pushes happen under one lock, so entry i of
    // m_streamErrors and of m_unreadable belongs to the i-th disconnect. Without a client only the
    // event text is kept.
    void onDisconnect(ConnectionError reason) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back("disconnect:" + std::to_string(reason));
        if (m_client) m_streamErrors.push_back(m_client->streamError());
        if (m_client) m_unreadable.push_back(m_client->streamUnreadable());
    }
    void onRealName(const std::string& realname) override { add("realname:" + realname); }
    // Accepts the certificate without adding an event, so events() does not show the call.
    bool onCertificate(const CertificateInfo&) override { return true; }
    void onParseError(int code, const std::string& ns, const std::string&) override {
        add("parse:" + std::to_string(code) + ":" + ns);
    }

    std::vector<std::string> events() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_events;
    }
    std::vector<int> streamErrors() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_streamErrors;
    }
    // Whether the stream was marked unreadable, as read in each onDisconnect.
    std::vector<bool> unreadable() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_unreadable;
    }
    void clear() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.clear();
        m_streamErrors.clear();
        m_unreadable.clear();
    }

private:
    void add(const std::string& event) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_events.push_back(event);
    }

    // Not owned and may be null; it must stay valid for as long as disconnects can arrive.
    ClientBase* m_client;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<int> m_streamErrors;
    std::vector<bool> m_unreadable;
};

class RecordingLog : public LogHandler {
public:
    void handleLog(int, int area, const std::string& message, int, const std::string&) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back({area, message});
    }
    std::vector<std::string> lines(int area) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        std::vector<std::string> out;
        for (const auto& [lineArea, text] : m_lines) {
            // Areas are compared for equality, not as a bit mask: lines(3) does not return what
            // was logged under 1 or 2.
            if (lineArea == area) out.push_back(text);
        }
        return out;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<int, std::string>> m_lines;
};

// The root element is left open, so stanzas received later are parsed as its children.
inline const std::string kServerHeader =
    "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
    "xmlns:stream='http://etherx.jabber.org/streams' id='sid1' from='example.org' "
    "version='1.0'>";

// A connected stream whose header exchange is done and whose sent log is empty.
class StreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        client.addConnectionListener(&listener);
        // A failed ASSERT leaves SetUp() with conn still null; GoogleTest then skips the test
        // body.
        ASSERT_TRUE(client.connect(false));
        ASSERT_NE(client.memory(), nullptr);
        conn = client.memory();
        receive(kServerHeader);
        conn->clearSent();
        listener.clear();
    }

    // Delivers text through the stream's own read.
    void receive(const std::string& text) {
        conn->inject(text);
        // Checking the queue first ends the loop once all text is read; an error from recv() ends
        // it too, possibly with text still queued.
        while (conn->queued() > 0 && client.recv(0) == ConnNoError) {
        }
    }

    std::string sent() const { return conn->sent(); }

    TestClient client;
    RecordingListener listener{&client};
    // Fetched once in SetUp(); after the client makes another transport, take it again from
    // client.memory().
    MemoryConnection* conn = nullptr;
};

}  // namespace xmpp::test
