#pragma once
// What the proxy's tests share: a test main loop that drives the core
// manager's heartbeat by hand (optionally as the platform clock), a recorder
// of the events the proxy raises, and helpers that run work on the proxy
// queue and tick the heartbeat until a condition holds.
//
// The proxy, the toolkit and the core manager are process singletons: every
// case starts and ends with XmppProxy::resetForTesting() and a fresh toolkit.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/services/curlproxy.h"
#include "platform/testmainloop.h"
#include "tests/xmpp/loopbackpeer.h"

namespace proxytest {

using namespace std::chrono_literals;

// The events of the login, reconnection, disconnection and logger families,
// as short texts in the order delivered ("LoginResult:0", "disconnected:1").
class EventRecorder : public RVLoginProtocol,
                      public RVReConnProtocol,
                      public RVDisconnectProtocol,
                      public RVLoggerProtocol {
public:
    void LoginResult(int result) override { add("LoginResult:" + std::to_string(result)); }
    void onRealName(const OptionalText& name) override { add("onRealName:" + name.value_or("<nil>")); }
    void startReconnect() override { add("startReconnect"); }
    void ReconnectFailed() override { add("ReconnectFailed"); }
    void ReconnectSuccess() override { add("ReconnectSuccess"); }
    void disconnected(int reason) override { add("disconnected:" + std::to_string(reason)); }
    void HandleLogger(const OptionalText& text) override {
        std::lock_guard lock(m_mutex);
        m_logs.push_back(text.value_or("<nil>"));
    }

    std::vector<std::string> events() const {
        std::lock_guard lock(m_mutex);
        return m_events;
    }
    std::vector<std::string> logs() const {
        std::lock_guard lock(m_mutex);
        return m_logs;
    }
    std::size_t count(const std::string& event) const {
        std::size_t n = 0;
        for (const auto& e : events()) n += e == event ? 1 : 0;
        return n;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_events.clear();
        m_logs.clear();
    }

private:
    void add(std::string event) {
        std::lock_guard lock(m_mutex);
        m_events.push_back(std::move(event));
    }

    mutable std::mutex m_mutex;
    std::vector<std::string> m_events;
    std::vector<std::string> m_logs;
};

// Holds a queue until released, so a test can line up work behind it.
class Gate {
public:
    void wait() {
        std::unique_lock lock(m_mutex);
        m_entered = true;
        m_changed.notify_all();
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_open; });
    }
    void waitEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, std::chrono::seconds(30), [this] { return m_entered; });
    }
    void open() {
        std::lock_guard lock(m_mutex);
        m_open = true;
        m_changed.notify_all();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_entered = false;
    bool m_open = false;
};

// A loopback port that refuses connections: bound, never listening.
using RefusingPort = loopback::RefusingPort;

// The user's lines told to the history as arrived (the proxy queue tells).
class ArrivalsRecorder : public SentLineArrivals {
public:
    void sentLinesArrived(const std::vector<std::string>& seqIds) override {
        std::lock_guard lock(m_mutex);
        m_told.insert(m_told.end(), seqIds.begin(), seqIds.end());
    }
    std::vector<std::string> told() const {
        std::lock_guard lock(m_mutex);
        return m_told;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_told;
};

class ProxyFixture : public ::testing::Test {
protected:
    static constexpr int kProxyTestReadTimeoutUs = 100000;

    // Whether the test loop is also the platform clock (ping, login deadline).
    virtual bool useVirtualClock() const { return false; }

    void SetUp() override {
        m_loop = std::make_unique<platform::TestMainLoop>();
        m_scope = std::make_unique<platform::TestMainLoop::Scope>(*m_loop, useVirtualClock());
        core = KXCoreManager::sharedInstance();
        proxy = XmppProxy::instance();
        resetSingletons();
        // tick() waits for the read it posted: reads end within 0.1 s here.
        proxy->setReadTimeout(kProxyTestReadTimeoutUs);
        m_savedServer = GlobalConfig::instance().loginServer();
        m_savedPort = GlobalConfig::instance().port();
        GlobalConfig::instance().setLoginServer("127.0.0.1");
        core->setWantsPresence(1);
        core->setIsLoginUser(false);
        events = std::make_shared<EventRecorder>();
        auto* center = imXmppDelegateCenter::instance();
        center->setLoginDelegate(events);
        center->setReconnDelegate(events);
        center->setDiconnDelegate(events);
        m_loop->runPending();
    }

    void TearDown() override {
        auto* center = imXmppDelegateCenter::instance();
        center->setLoginDelegate(nullptr);
        center->setReconnDelegate(nullptr);
        center->setDiconnDelegate(nullptr);
        center->setLoggerDelegate(nullptr);
        resetSingletons();
        proxy->setReadTimeout(XmppProxy::kReadTimeoutUs);
        m_loop->runPending();
        GlobalConfig::instance().setLoginServer(m_savedServer);
        GlobalConfig::instance().setPort(m_savedPort);
        m_scope.reset();
        m_loop.reset();
    }

    // The proxy as after construction, and a new toolkit (no contacts).
    void resetSingletons() {
        // Group and discussion lines still on the picture send lane reach
        // this proxy, not the next test's.
        CurlProxy::instance().waitForSendLane();
        XmppProxy::resetForTesting();
        // Closures the toolkit posted to the other queues end before it goes.
        for (auto queue : {core->invokeQueue(), core->defualtQueue(), core->proxyQueue()})
            queue->theDispatchCallbackQueue()->sync([] {});
        XmppToolkit::destroyInstance();
    }

    // Runs fn on the proxy queue and waits for it.
    void onProxy(const std::function<void()>& fn) { core->proxyQueue()->theDispatchCallbackQueue()->sync(fn); }
    void drainProxy() {
        onProxy([] {});
    }
    void drainSocket() {
        core->socketQueue()->theDispatchCallbackQueue()->sync([] {});
    }
    // Delivers the events posted so far.
    void deliver() { m_loop->runPending(); }

    // One heartbeat; waits for its step, and with `withRead` for the read it
    // posted and the elements that read handed over.
    void tick(bool withRead = true) {
        m_loop->advance(50ms);
        drainProxy();
        if (withRead) {
            drainSocket();
            drainProxy();
        }
        deliver();
    }
    bool tickUntil(const std::function<bool()>& condition, int maxTicks = 300) {
        for (int i = 0; i < maxTicks; ++i) {
            if (condition()) return true;
            tick();
        }
        return condition();
    }

    bool login(const std::string& user, const std::string& password, UserPresence presence = 1) {
        bool started = false;
        onProxy([&] { started = proxy->login(user, password, presence, true); });
        deliver();
        return started;
    }
    bool loginAndWait(const std::string& user, const std::string& password, UserPresence presence = 1) {
        return login(user, password, presence) && tickUntil([&] { return proxy->isLoggedIn(); });
    }

    platform::TestMainLoop& loop() { return *m_loop; }

    std::shared_ptr<KXCoreManager> core;
    std::shared_ptr<XmppProxy> proxy;
    std::shared_ptr<EventRecorder> events;

private:
    std::unique_ptr<platform::TestMainLoop> m_loop;
    std::unique_ptr<platform::TestMainLoop::Scope> m_scope;
    std::string m_savedServer;
    std::int32_t m_savedPort = 0;
};

}  // namespace proxytest
