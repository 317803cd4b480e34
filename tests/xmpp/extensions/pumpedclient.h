#pragma once

// Our client on a real TCP connection to 127.0.0.1, driven on the test's
// own thread: pump() reads (and so dispatches) until a condition holds, so
// every listener call arrives on that thread and the extensions' registries
// are used from one thread only. Several clients are pumped in turn when a
// test needs them to answer each other.

#include "xmpp/client/client.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/connectiontcpclient.h"

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace xmpp::test {

class PumpedClient : public ConnectionListener {
public:
    // A login as user/password on the domain, through 127.0.0.1:port.
    PumpedClient(const std::string& domain, int port, const std::string& user, const std::string& password,
                 const std::string& resource)
        : m_client(std::make_unique<Client>(user, password, domain, resource, port)) {
        attach(port);
    }
    // No credentials: the stream stays unauthenticated after the features.
    PumpedClient(const std::string& domain, int port) : m_client(std::make_unique<Client>(domain)) { attach(port); }

    ~PumpedClient() override {
        if (m_client->connectionState() != 0) m_client->disconnect(ConnUserDisconnected);
        m_client->removeConnectionListener(this);
    }

    PumpedClient(const PumpedClient&) = delete;
    PumpedClient& operator=(const PumpedClient&) = delete;

    Client& client() { return *m_client; }
    Client* operator->() { return m_client.get(); }

    bool start() { return m_client->connect(false); }
    // Until logged in (true) or disconnected.
    bool login(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!start()) return false;
        pump([this] { return connects > 0 || !disconnects.empty(); }, timeout);
        return connects > 0;
    }
    // Until the server's features were read (an unauthenticated stream).
    bool openUnauthenticated(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        if (!start()) return false;
        pump([this] { return m_client->streamFeatures() != 0 || !disconnects.empty(); }, timeout);
        return m_client->streamFeatures() != 0;
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        return pumpAll({this}, done, timeout);
    }

    // Null entries are passed over.
    static bool pumpAll(std::initializer_list<PumpedClient*> clients, const std::function<bool()>& done,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            for (PumpedClient* c : clients)
                if (c && c->m_client->connectionState() != 0) c->m_client->recv(clients.size() > 1 ? 5000 : 20000);
        }
        return true;
    }

    void onConnect() override { ++connects; }
    void onDisconnect(ConnectionError reason) override { disconnects.push_back(reason); }
    void onRealName(const std::string&) override {}
    bool onCertificate(const CertificateInfo&) override { return true; }

    int connects = 0;
    std::vector<int> disconnects;

private:
    void attach(int port) {
        // A literal address: the domain is never looked up.
        m_client->setConnection(new ConnectionTCPClient(m_client.get(), m_client->logInstance(), "127.0.0.1", port));
        m_client->addConnectionListener(this);
    }

    std::unique_ptr<Client> m_client;
};

}  // namespace xmpp::test
