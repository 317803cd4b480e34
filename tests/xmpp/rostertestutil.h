/*
 * Lets tests drive a stream core without a network: the fixture connects a client over an
 * in-memory connection, feeds it server text and hands back what it sent. Texts pass through sd(),
 * which puts the service domain in the place of "SD", so the same expectations hold for whatever
 * domain is built in. SetUp must have run before receive() or takeSent(), since both use the
 * connection it fetches. The roster listener works apart from the fixture and turns callbacks into
 * short strings whose order a test can compare.
 */
#pragma once

// A stream core over the in-memory transport that counts finished logins, and
// a roster listener that records what it is told; shared by the roster,
// private-storage and bookmark tests.

#include "tests/xmpp/clientbasefixture.h"
#include "tests/xmpp/servicedomaintext.h"

#include "xmpp/im/rosterlistener.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tagparse.h"

#include <string>
#include <vector>

namespace xmpp::test {

// Lives on the service domain, like every account of the service.
class LoginCountingClient : public TestClient {
public:
    // Runs after the base constructor and so replaces the server part set there.
    LoginCountingClient() { jid().setServer(SERVICE_DOMAIN); }
    // Counts the call and does nothing else, so a finished login sets off no further steps in
    // these tests.
    void finishLogin() override { ++loginsFinished; }
    int loginsFinished = 0;
};

using ::sd;

// The call in the loop picks the overload for a single string. The using-declaration above is
// needed for it, as this function would otherwise hide the global one inside the namespace.
inline std::vector<std::string> sd(std::vector<std::string> texts) {
    for (std::string& text : texts) text = sd(text);
    return texts;
}

// A connected stream (header exchanged, sent log empty) for managers that sit
// on a stream core. The own JID is alice@SD; received texts go through sd().
class ManagerStreamTest : public ::testing::Test {
protected:
    // The stream header is exchanged here, then both logs are emptied, so a test sees just what it
    // causes itself. The connection exists only after connect(), and a fatal assertion here keeps
    // the test body from running.
    void SetUp() override {
        client.addConnectionListener(&listener);
        ASSERT_TRUE(client.connect(false));
        conn = client.memory();
        ASSERT_NE(conn, nullptr);
        receive(kServerHeader);
        conn->clearSent();
        listener.clear();
    }

    // Reads until the queue is empty. The check of recv's result ends the loop when the stream
    // fails with text still queued, which would otherwise never drain.
    void receive(const std::string& text) {
        conn->inject(sd(text));
        while (conn->queued() > 0 && client.recv(0) == ConnNoError) {
        }
    }

    std::vector<std::string> takeSent() {
        std::vector<std::string> chunks = conn->sentChunks();
        conn->clearSent();
        return chunks;
    }

    // The canonical text of an element as the stream would see it.
    static std::string canonical(const std::string& xml) {
        // Parsing and writing again gives expected texts the library's own quoting; text that
        // yields no element becomes the empty string.
        TagParse parsed(xml);
        return parsed.tag() ? parsed.tag()->toXml() : std::string();
    }

    LoginCountingClient client;
    // Built from the client's address, so the client has to be declared first.
    RecordingListener listener{&client};
    MemoryConnection* conn = nullptr;
};

class RecordingRosterListener : public RosterListener {
public:
    struct Presence {
        std::string jid;
        std::string resource;
        PresenceShow show;
        std::string status;
        std::string priority;
        std::string version;
        std::string signature;
    };

    void onContactAdded(const JID& jid) override { events.push_back("added:" + jid.bare()); }
    void onContactSubscribed(const JID& jid) override { events.push_back("subscribed:" + jid.full()); }
    void onContactRemoved(const JID& jid) override { events.push_back("removed:" + jid.bare()); }
    void onContactUpdated(const JID& jid) override { events.push_back("updated:" + jid.bare()); }
    void onContactUnsubscribed(const JID& jid) override { events.push_back("unsubscribed:" + jid.full()); }
    void onRosterReceived(const Roster& roster, const RosterSnapshot& snapshot) override {
        events.push_back("roster:" + std::to_string(roster.size()));
        snapshots.push_back(snapshot);
    }
    void onContactPresence(const RosterItem& item, const std::string& resource, PresenceShow presence,
                           const std::string& status, const std::string& priority, const std::string& version,
                           const std::string& signature) override {
        events.push_back("presence:" + item.jid() + "/" + resource);
        presences.push_back({item.jid(), resource, presence, status, priority, version, signature});
    }
    // Goes into the same list as contact presences, told apart by the "own:" event; the three
    // values this callback does not get stay empty.
    void onOwnPresence(const RosterItem& item, const std::string& resource, PresenceShow presence,
                       const std::string& status) override {
        events.push_back("own:" + item.jid() + "/" + resource);
        presences.push_back({item.jid(), resource, presence, status, "", "", ""});
    }
    bool onSubscriptionRequest(const JID& jid, const std::string& message) override {
        events.push_back("subscribe:" + jid.full() + ":" + message);
        // The answer is a plain field, so a test picks acceptance or refusal before it injects the
        // request.
        return acceptSubscriptions;
    }
    bool onUnsubscriptionRequest(const JID& jid, const std::string& message) override {
        events.push_back("unsubscribe:" + jid.full() + ":" + message);
        return removeOnUnsubscribe;
    }
    void onStrangerPresence(const Stanza& stanza) override { events.push_back("stranger:" + stanza.from().full()); }
    void onRosterRequestError(const Stanza& stanza) override { events.push_back("error:" + stanza.id()); }
    RosterSnapshot cachedRoster() override {
        events.push_back("cached");
        return cached;
    }
    // Replaces what cachedRoster() hands out next and leaves no event, so storing does not show in
    // the event list.
    void storeRoster(const RosterSnapshot& snapshot) override { cached = snapshot; }

    std::vector<std::string> events;
    std::vector<RosterSnapshot> snapshots;
    std::vector<Presence> presences;
    RosterSnapshot cached;
    bool acceptSubscriptions = true;
    bool removeOnUnsubscribe = true;
};

}  // namespace xmpp::test
