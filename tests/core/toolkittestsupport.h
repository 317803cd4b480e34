/*
 * Builds a test harness by filling an XmppToolkit::Bridge with lambdas that capture the fixture,
 * so the toolkit's client lookups, posts, queued stanzas and roster cache calls land in the
 * fixture's members. A test calls connectClient, drives the toolkit, runs the held posts by hand,
 * then uses deliverUntil to wait for a spy to record the event. One fixture mutex covers the
 * client, the queued stanzas and both post lists, while the connection and the spies each have
 * their own. Teardown order matters, because the bridge lambdas hold a plain pointer to the
 * fixture.
 */
#pragma once
// A toolkit of its own for one test: a library client on an in-memory
// connection whose state the test sets, the stanza list as a vector, the
// proxy-queue posts on a list the test runs, the invoke-queue posts run at
// once or, while m_holdInvoke is set, on a list the test runs, the default
// queue runs at once; the core's event centre delivers on a TestMainLoop
// with spy delegates.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "platform/testmainloop.h"
#include "tests/core/nodetestsupport.h"
#include "xmpp/client/client.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace toolkittest {

inline std::string jidOf(const std::string& user) { return user + "@" + xmpp::SERVICE_DOMAIN; }

// Records what the client writes; the test moves its state.
class FakeConnection : public xmpp::ConnectionBase {
public:
    // The state is taken as given, so a connection can start out connected without connect()
    // having run.
    explicit FakeConnection(int state) : ConnectionBase(nullptr) { setState(state); }
    xmpp::ConnectionError connect(bool) override { return xmpp::ConnNoError; }
    xmpp::ConnectionError recvWithTimeout(int) override { return xmpp::ConnNoError; }
    // Appends to one string, so the boundaries between calls are lost. The state is not consulted:
    // a send succeeds and is recorded even on a disconnected connection.
    bool send(const std::string& data, void*) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent += data;
        return true;
    }
    xmpp::ConnectionError receive() override { return xmpp::ConnNoError; }
    void disconnect() override {}
    void statistics(int& received, int& sent) override { received = sent = 0; }
    // The new object copies the state but starts with an empty record, and the caller owns it.
    xmpp::ConnectionBase* newInstance() const override { return new FakeConnection(state()); }

    void moveTo(int state) { setState(state); }
    std::string sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    void clearSent() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_sent.clear();
    }

private:
    mutable std::mutex m_mutex;
    std::string m_sent;
};

// Keeps events in arrival order. Both presence vectors are pushed under one lock, so equal indexes
// belong to the same event. Hold the public mutex when reading the vectors while events may still
// arrive, but not when calling the count methods, which lock it themselves and would deadlock.
class RosterSpy : public RVRosterProtocol {
public:
    void OnRoster(const BaseNodeList& groups) override {
        std::lock_guard<std::mutex> lock(mutex);
        rosters.push_back(groups);
    }
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) override {
        std::lock_guard<std::mutex> lock(mutex);
        presenceNodes.push_back(node);
        flushes.push_back(flush);
    }
    std::size_t presenceCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return presenceNodes.size();
    }
    std::size_t rosterCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return rosters.size();
    }
    std::mutex mutex;
    std::vector<BaseNodeList> rosters;
    // Shared nodes, not snapshots: a change made to a node after its event shows here too.
    std::vector<std::shared_ptr<BaseNode>> presenceNodes;
    std::vector<bool> flushes;
};

class VCardSpy : public RVVCardProtocol {
public:
    void OnVcard(const std::shared_ptr<BaseNode>& node) override {
        std::lock_guard<std::mutex> lock(mutex);
        cards.push_back(node);
    }
    void OnVcardFailed(const OptionalText& jid, int error) override {
        std::lock_guard<std::mutex> lock(mutex);
        // An absent JID gets a marker text, which keeps it distinct from an empty one.
        failures.emplace_back(jid.value_or("<absent>"), error);
    }
    std::size_t cardCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return cards.size();
    }
    std::size_t failureCount() {
        std::lock_guard<std::mutex> lock(mutex);
        return failures.size();
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<BaseNode>> cards;
    std::vector<std::pair<std::string, int>> failures;
};

class ToolkitFixture : public PinyinQueueFixture {
protected:
    ToolkitFixture() : m_scope(m_loop) {}

    void SetUp() override {
        PinyinQueueFixture::SetUp();
        XmppToolkit::Bridge bridge;
        // Hands out a shared copy, so a client replaced through setClient stays alive for a caller
        // still using it.
        bridge.client = [this] {
            std::lock_guard<std::mutex> lock(m_mutex);
            return m_client;
        };
        // Takes ownership of the raw tag and sends nothing; the tag is freed along with m_queued.
        bridge.sendTag = [this](xmpp::Tag* tag) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_queued.emplace_back(tag);
        };
        bridge.postToProxyQueue = [this](std::function<void()> task) {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_proxyPosts.push_back(std::move(task));
        };
        // The inner block releases the lock before the task runs, because a task that posts again
        // or asks for the client locks the same non-recursive mutex. When not held, the task runs
        // on the posting thread and finishes before the post returns.
        bridge.postToInvokeQueue = [this](std::function<void()> task) {
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (m_holdInvoke) {
                    m_invokePosts.push_back(std::move(task));
                    return;
                }
            }
            task();
        };
        // emplace leaves an entry the map already has, so a cached node does not replace it. The
        // result tells whether the cache holds contacts; the version is written even when it holds
        // none.
        bridge.restoreRosterCache = [this](RosterMap& map, std::optional<std::string>* version) {
            ++m_cacheReads;
            for (const auto& [jid, node] : m_cache) map.emplace(jid, node);
            if (version) *version = m_cacheVersion;
            return !m_cache.empty();
        };
        // Records only the count and the size; m_cache stays as it was, so a later restore does
        // not see what was written here.
        bridge.writeRosterCache = [this](const RosterMap& map, const std::optional<std::string>&) {
            m_cacheWrites += 1;
            m_lastWrittenSize = map.size();
        };
        m_toolkit = XmppToolkit::init(std::move(bridge));
        imXmppDelegateCenter::instance()->setRosterDelegate(m_rosterSpy);
        imXmppDelegateCenter::instance()->setVcardDelegate(m_vcardSpy);
    }

    // The delegate centre is shared across tests, so the spies are unhooked before the leftover
    // events run. Those events run while the fixture still holds the toolkit, which is released
    // before the client.
    void TearDown() override {
        imXmppDelegateCenter::instance()->setRosterDelegate(nullptr);
        imXmppDelegateCenter::instance()->setVcardDelegate(nullptr);
        m_loop.runPending();
        m_toolkit.reset();
        setClient(nullptr);
        PinyinQueueFixture::TearDown();
    }

    // A client whose own JID is me#corp@D/res on a connection in `state`.
    std::shared_ptr<xmpp::Client> connectClient(int state) {
        auto client = std::make_shared<xmpp::Client>(xmpp::JID(jidOf("me#corp") + "/res"), "secret");
        // The client owns the connection once it is set, so m_connection must not be used after
        // the last reference to that client goes. A second call points it at the newer connection.
        m_connection = new FakeConnection(state);
        client->setConnection(m_connection);
        setClient(client);
        return client;
    }

    void setClient(std::shared_ptr<xmpp::Client> client) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_client = std::move(client);
    }

    std::size_t queuedCount() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_queued.size();
    }

    std::size_t runProxyPosts() { return runPosts(m_proxyPosts); }
    // Runs the invoke-queue steps held so far (and those they post).
    std::size_t runInvokePosts() { return runPosts(m_invokePosts); }
    // Ending the hold affects later posts only. Steps already held wait for runInvokePosts, so
    // newer ones can run before them.
    void holdInvokeQueue(bool hold) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_holdInvoke = hold;
    }

    // Lets the main loop deliver events until the condition holds.
    bool deliverUntil(const std::function<bool()>& condition) { return m_loop.runUntil(condition); }

    // A contact with these group paths (subscription "both"), entered into
    // the roster map.
    std::shared_ptr<BaseNode> contact(const std::string& user, const std::vector<std::string>& groups) {
        auto node = m_toolkit->createUserNode(jidOf(user));
        node->setGroupItems(groups);
        return node;
    }

    platform::TestMainLoop m_loop;
    // Declared after m_loop, which it refers to, so it is built later and destroyed earlier.
    platform::TestMainLoop::Scope m_scope;
    std::shared_ptr<XmppToolkit> m_toolkit;
    std::shared_ptr<RosterSpy> m_rosterSpy = std::make_shared<RosterSpy>();
    std::shared_ptr<VCardSpy> m_vcardSpy = std::make_shared<VCardSpy>();
    FakeConnection* m_connection = nullptr;  // owned by the client
    RosterMap m_cache;
    std::optional<std::string> m_cacheVersion;
    // The counters are atomic because the cache callbacks change them without taking m_mutex.
    std::atomic<int> m_cacheReads{0};
    std::atomic<int> m_cacheWrites{0};
    std::atomic<std::size_t> m_lastWrittenSize{0};

    std::mutex m_mutex;
    std::shared_ptr<xmpp::Client> m_client;
    std::vector<std::unique_ptr<xmpp::Tag>> m_queued;
    std::deque<std::function<void()>> m_proxyPosts;
    std::deque<std::function<void()>> m_invokePosts;
    bool m_holdInvoke = false;

private:
    // Takes one step at a time and runs it unlocked, since a step may post again or ask for the
    // client. The list is checked anew after each step: if A is held and posts B to the same list,
    // both run and the result is 2. A step that keeps reposting itself would keep this from
    // returning.
    std::size_t runPosts(std::deque<std::function<void()>>& posts) {
        std::size_t ran = 0;
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard<std::mutex> lock(m_mutex);
                if (posts.empty()) return ran;
                task = std::move(posts.front());
                posts.pop_front();
            }
            task();
            ++ran;
        }
    }
};

}  // namespace toolkittest
