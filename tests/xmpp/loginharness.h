#pragma once

// Drives a Client over the in-memory transport: the test plays the server,
// injecting its elements (deflated once compression is on) and reading what
// the client wrote, one text per write.

#include "tests/support/zlibpeer.h"
#include "tests/xmpp/memoryconnection.h"

#include "xmpp/client/client.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/loghandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace xmpptest {

inline const std::string kDomain = xmpp::SERVICE_DOMAIN;
inline const std::string kUser = "alice";
inline const std::string kPassword = "s3cret-pw";
inline const std::string kResource = "desk";

// What the client writes as its stream header, byte for byte.
inline std::string clientHeader() {
    return "<?xml version='1.0' ?><stream:stream to='" + kDomain +
           "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'  "
           "xml:lang='en' version='1.0'>";
}

inline std::string serverHeader(const std::string& id = "s1d-42") {
    std::string h =
        "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
        "xmlns:stream='http://etherx.jabber.org/streams' from='" +
        kDomain + "'";
    if (!id.empty()) h += " id='" + id + "'";
    return h + " version='1.0'>";
}

inline std::string features(const std::string& inner) { return "<stream:features>" + inner + "</stream:features>"; }

inline std::string mechanisms(std::initializer_list<const char*> names) {
    std::string s = "<mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>";
    for (const char* n : names) s += std::string("<mechanism>") + n + "</mechanism>";
    return s + "</mechanisms>";
}

inline const std::string kZlibFeature =
    "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>";
inline const std::string kBindFeature = "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>";
inline const std::string kSessionFeature = "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";
inline const std::string kAuthFeature = "<auth xmlns='http://jabber.org/features/iq-auth'/>";

// Everything a connection listener is told, in order, and what it read from
// the stream while being told about a disconnection.
class Recorder : public xmpp::ConnectionListener {
public:
    explicit Recorder(xmpp::ClientBase* client) : m_client(client) {}

    void onConnect() override {
        ++connects;
        log.push_back("connect");
    }
    void onDisconnect(xmpp::ConnectionError reason) override {
        disconnects.push_back(reason);
        authErrorsSeen.push_back(m_client->authError());
        log.push_back("disconnect " + std::to_string(reason));
    }
    void onRealName(const std::string& name) override { log.push_back("realname " + name); }
    void onAccountInfo(const std::string& realname, const std::string& cid, const std::string& ctype) override {
        log.push_back("account " + realname + "|" + cid + "|" + ctype);
    }
    void onBindError(xmpp::ResourceBindError error) override {
        bindErrors.push_back(error);
        log.push_back("bind-error " + std::to_string(error));
    }
    void onSessionError(xmpp::SessionCreateError error) override {
        sessionErrors.push_back(error);
        log.push_back("session-error " + std::to_string(error));
    }
    bool onCertificate(const xmpp::CertificateInfo&) override { return true; }
    void onStreamEvent(xmpp::StreamEvent event) override {
        streamEvents.push_back(event);
        log.push_back("event " + std::to_string(event));
    }

    int connects = 0;
    std::vector<int> disconnects;
    std::vector<int> authErrorsSeen;
    std::vector<int> bindErrors;
    std::vector<int> sessionErrors;
    std::vector<int> streamEvents;
    std::vector<std::string> log;

private:
    xmpp::ClientBase* m_client;
};

// Collects every log line.
class LogCollector : public xmpp::LogHandler {
public:
    void handleLog(int level, int area, const std::string& message, int, const std::string&) override {
        lines.push_back({level, area, message});
    }
    bool contains(const std::string& text) const {
        for (const Line& l : lines)
            if (l.message.find(text) != std::string::npos) return true;
        return false;
    }
    bool hasLine(int level, int area, const std::string& message) const {
        for (const Line& l : lines)
            if (l.level == level && l.area == area && l.message == message) return true;
        return false;
    }
    struct Line {
        int level;
        int area;
        std::string message;
    };
    std::vector<Line> lines;
};

// Parses one written text into its top-level elements.
class ElementCollector : public xmpp::TagHandler {
public:
    void handleTag(xmpp::Tag* tag) override { tags.emplace_back(tag->deepCopy()); }
    std::vector<std::unique_ptr<xmpp::Tag>> tags;
};

inline std::vector<std::unique_ptr<xmpp::Tag>> parseElements(const std::string& text) {
    ElementCollector collector;
    xmpp::Parser parser(&collector);
    parser.feed(text);
    return std::move(collector.tags);
}

class LoginHarness {
public:
    // A client with full credentials for kUser on kDomain.
    LoginHarness() : client(xmpp::JID(kUser + "@" + kDomain + "/" + kResource), kPassword), recorder(&client) {
        client.addConnectionListener(&recorder);
        client.logInstance().addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &logs);
    }

    // Connects a fresh in-memory transport; the client writes its header.
    void connect() {
        conn = new xmpp::MemoryConnection(&client);
        client.setConnection(conn);
        m_taken = 0;
        m_compressedFrom = static_cast<size_t>(-1);
        peer = std::make_unique<ZlibPeer>();
        ASSERT_TRUE(client.connect(false));
    }

    // The server sends text (deflated once compression is on).
    void serve(const std::string& xml) {
        conn->inject(m_compressedFrom != static_cast<size_t>(-1) ? peer->deflate(xml) : xml);
        conn->drain();
    }

    // The server confirms compression: from here on both directions are
    // compressed, including what the client writes while handling it.
    void serveCompressed() {
        const size_t before = conn->sentChunks().size();
        serve("<compressed xmlns='http://jabber.org/protocol/compress'/>");
        m_compressedFrom = before;
    }

    // The texts the client wrote since the last call, inflated where needed.
    std::vector<std::string> take() {
        std::vector<std::string> out;
        const std::vector<std::string> chunks = conn->sentChunks();
        for (; m_taken < chunks.size(); ++m_taken) {
            if (m_taken >= m_compressedFrom)
                out.push_back(peer->inflate(chunks[m_taken]));
            else
                out.push_back(chunks[m_taken]);
        }
        return out;
    }

    // The one element the client wrote since the last call (null, with a
    // test failure, when it wrote another number of texts).
    std::unique_ptr<xmpp::Tag> takeOne() {
        std::vector<std::string> texts = take();
        EXPECT_EQ(texts.size(), 1u);
        if (texts.size() != 1) return nullptr;
        auto tags = parseElements(texts[0]);
        EXPECT_EQ(tags.size(), 1u) << texts[0];
        if (tags.size() != 1) return nullptr;
        return std::move(tags[0]);
    }

    // Runs the SASL PLAIN login up to the restart after success (features
    // then offer what `after` holds).
    void loginPlain(const std::string& after = kBindFeature + kSessionFeature,
                    const std::string& successAttributes = std::string()) {
        connect();
        serve(serverHeader() + features(mechanisms({"PLAIN"})));
        serve("<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'" + successAttributes + "/>");
        serve(serverHeader("s2") + features(after));
    }

    xmpp::Client client;
    Recorder recorder;
    LogCollector logs;
    xmpp::MemoryConnection* conn = nullptr;  // owned by the client
    std::unique_ptr<ZlibPeer> peer;

private:
    size_t m_taken = 0;
    size_t m_compressedFrom = static_cast<size_t>(-1);
};

inline std::string decode64(const std::string& text) { return xmpp::Base64::decode(text); }

}  // namespace xmpptest
