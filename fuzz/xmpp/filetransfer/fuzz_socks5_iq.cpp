// Bytestream iqs through the SOCKS5 bytestream manager: whatever a peer or
// a server sends after the stream header, as a sequence of iqs, reaches the
// manager through the stream's dispatch, also as replies to the manager's
// own tracked requests and activations. Offers are accepted, their
// bytestreams tried against an in-memory host, and every host is confirmed
// or failed as the input says. Nothing is checked but that the manager
// survives, keeps its bounds and goes down cleanly.
//
// Input layout: byte 0 flags (bit 0 accept offers, bit 1 connect accepted
// bytestreams, bit 2 confirm hosts as used, bit 3 report failure, bit 4
// attach a server, bit 5 dispose of each new bytestream), then XML.

#include "xmpp/filetransfer/socks5bytestream.h"
#include "xmpp/filetransfer/socks5bytestreamhandler.h"
#include "xmpp/filetransfer/socks5bytestreammanager.h"
#include "xmpp/filetransfer/socks5bytestreamserver.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <string>

using namespace xmpp;

namespace {

void s5iqCheck(bool condition) {
    if (!condition) std::abort();
}

class S5IqConnection : public ConnectionBase {
public:
    explicit S5IqConnection(ConnectionDataHandler* handler) : ConnectionBase(handler) {}
    ConnectionError connect(bool) override {
        setState(StateConnected);
        if (m_handler) m_handler->handleConnect(this);
        return ConnNoError;
    }
    ConnectionError recvWithTimeout(int) override {
        if (m_queue.empty()) return ConnNoError;
        const std::string chunk = std::move(m_queue.front());
        m_queue.pop_front();
        if (m_handler) m_handler->handleReceivedData(this, chunk);
        return ConnNoError;
    }
    bool send(const std::string&, void*) override { return state() == StateConnected; }
    ConnectionError receive() override { return ConnNotConnected; }
    void disconnect() override { setState(StateDisconnected); }
    void cleanup() override { setState(StateDisconnected); }
    void statistics(int& in, int& out) override { in = out = 0; }
    ConnectionBase* newInstance() const override { return new S5IqConnection(m_handler); }
    void push(std::string chunk) { m_queue.push_back(std::move(chunk)); }
    bool idle() const { return m_queue.empty(); }

private:
    std::deque<std::string> m_queue;
};

class S5IqClient : public ClientBase {
public:
    S5IqClient() : ClientBase(NS_CLIENT, "secret", "127.0.0.1", 5222) {
        jid().setUsername("alice");
        jid().setServer("example.org");
        jid().setResource("desk");
    }
    ConnectionBase* createDefaultConnection() override { return new S5IqConnection(this); }
    void handleStreamStart() override {}
    bool handleElement(Stanza*) override { return false; }
    void finishLogin() override {}
    void resetState() override {}
    S5IqConnection* queue() const { return static_cast<S5IqConnection*>(connection()); }
};

class S5IqOwner : public SOCKS5BytestreamHandler {
public:
    void onBytestreamRequest(const std::string& sid, const JID&) override {
        if (flags & 1)
            manager->acceptBytestream(sid);
        else if (sid.size() & 1)
            manager->rejectBytestream(sid);
    }
    void onIncomingBytestream(SOCKS5Bytestream* bytestream) override { use(bytestream); }
    void onOutgoingBytestream(SOCKS5Bytestream* bytestream) override { use(bytestream); }
    void onBytestreamError(Stanza* stanza, const std::string&) override { s5iqCheck(stanza != nullptr); }

    void use(SOCKS5Bytestream* bytestream) {
        const std::string sid = bytestream->sid();
        if (flags & 2) bytestream->connect();
        if (flags & 4) manager->confirmStreamHost(true, JID("host.example.org"), sid);
        if (flags & 8) manager->confirmStreamHost(false, JID(), sid);
        if (flags & 32) s5iqCheck(manager->disposeBytestream(bytestream));
    }

    SOCKS5BytestreamManager* manager = nullptr;
    uint8_t flags = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    S5IqClient client;
    LogSink log;
    SOCKS5BytestreamServer server(log, 0, "127.0.0.1");
    S5IqOwner owner;
    owner.flags = data[0];
    if (!client.connect(false) || !client.queue()) return 0;
    {
        SOCKS5BytestreamManager manager(&client, &owner);
        owner.manager = &manager;
        if (owner.flags & 16) manager.attachServer(&server);
        manager.addStreamHost(JID("alice@example.org/desk"), "127.0.0.1", 1);
        manager.addStreamHost(JID("host.example.org"), "127.0.0.1", 2);
        // Own requests, so that replies find tracked ids (alice1 to alice4).
        manager.requestBytestream(JID("bob@example.org/peer"), "own1");
        manager.requestBytestream(JID("bob@example.org/peer"), "own2");
        manager.requestBytestream(JID("store@file.example.org/r"), "own3", "key");
        manager.confirmStreamHost(true, JID("host.example.org"), "own2");

        client.queue()->push(
            "<stream:stream xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams' "
            "id='s' from='example.org' version='1.0'>");
        client.queue()->push(std::string(reinterpret_cast<const char*>(data) + 1, size - 1));
        // The input may end the stream, which drops the transport.
        for (int i = 0; i < 4 && client.queue() && !client.queue()->idle(); ++i) client.recv(0);
        s5iqCheck(manager.pendingCount() <= SOCKS5BytestreamManager::kMaxIncomingOffers + 3);
        s5iqCheck(manager.streamCount() <= SOCKS5BytestreamManager::kMaxIncomingOffers + 3);
    }
    client.disconnect(ConnUserDisconnected);
    return 0;
}
