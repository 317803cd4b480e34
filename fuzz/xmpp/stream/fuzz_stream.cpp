// The whole incoming side of a logged-in stream: whatever the server sends
// after a complete login, cut into reads of any size, optionally through the
// stream's compression, reaches the parser and the dispatch to the roster,
// vCard, private-storage and discovery handlers, the message sessions with
// their filters and the presence handlers. Nothing is checked but that the
// stream survives it and goes down cleanly.
//
// Input layout:
//   byte 0        mode: bits 0-1 select the path (0: plain, compression
//                 wanted but not offered, as the client is set up; 1: plain,
//                 compression switched off; 2: compressed stream, input fed as
//                 raw compressed bytes; 3: compressed stream, input deflated
//                 here first); bit 2 ends the deflate stream before the
//                 tail; bit 3 cuts every deflated block in two reads; bits
//                 4-7 the number n of read-size bytes
//   n bytes       the read sizes, used in turn (0 reads 256 bytes); n = 0
//                 feeds the input in one read
//   1 byte        (path 3 only) the length of the tail: the last bytes of the
//                 input fed raw after the deflated part, as a corrupt peer
//                 would
//   the rest      what the server sends

#include "xmpp/client/client.h"
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/im/privatexml.h"
#include "xmpp/im/rostermanager.h"
#include "xmpp/im/vcard.h"
#include "xmpp/im/vcardhandler.h"
#include "xmpp/im/vcardmanager.h"
#include "xmpp/stream/connectionbase.h"
#include "xmpp/stream/connectiondatahandler.h"
#include "xmpp/stream/connectionlistener.h"
#include "xmpp/stream/disco.h"
#include "xmpp/stream/discohandler.h"
#include "xmpp/stream/disconodehandler.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/stream/messagesessionhandler.h"
#include "xmpp/stream/mucinvitationhandler.h"
#include "xmpp/stream/presencehandler.h"
#include "xmpp/xml/loghandler.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/taghandler.h"

#include <zlib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <string>
#include <vector>

using namespace xmpp;

namespace {

// Holds what the server "sent" until the stream reads it; writes go nowhere.
class QueueConnection : public ConnectionBase {
public:
    explicit QueueConnection(ConnectionDataHandler* handler) : ConnectionBase(handler) {}

    ConnectionError connect(bool) override {
        setState(StateConnected);
        m_handler->handleConnect(this);
        return ConnNoError;
    }
    // One queued read per call, like one read of a socket.
    ConnectionError recvWithTimeout(int) override {
        if (state() != StateConnected) return ConnNotConnected;
        if (m_queue.empty()) return ConnNoError;
        const std::string chunk = std::move(m_queue.front());
        m_queue.pop_front();
        m_handler->handleReceivedData(this, chunk);
        return ConnNoError;
    }
    bool send(const std::string& data, void*) override {
        m_sent += data.size();
        return state() == StateConnected;
    }
    ConnectionError receive() override { return ConnNotConnected; }
    void disconnect() override { setState(StateDisconnected); }
    void cleanup() override {
        setState(StateDisconnected);
        m_queue.clear();
    }
    void statistics(int& received, int& sent) override {
        received = 0;
        sent = static_cast<int>(m_sent);
    }
    ConnectionBase* newInstance() const override { return new QueueConnection(m_handler); }

    void push(std::string chunk) { m_queue.push_back(std::move(chunk)); }
    bool idle() const { return m_queue.empty(); }

private:
    std::deque<std::string> m_queue;
    size_t m_sent = 0;
};

// The server side of the compressed stream.
class Deflater {
public:
    Deflater() {
        if (deflateInit(&m_z, Z_DEFAULT_COMPRESSION) != Z_OK) std::abort();
    }
    ~Deflater() { deflateEnd(&m_z); }
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    std::string deflate(const std::string& text, int flush = Z_SYNC_FLUSH) {
        std::string out;
        unsigned char buffer[4096];
        m_z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
        m_z.avail_in = static_cast<uInt>(text.size());
        int rc;
        do {
            m_z.next_out = buffer;
            m_z.avail_out = sizeof buffer;
            rc = ::deflate(&m_z, flush);
            if (rc == Z_STREAM_ERROR) std::abort();
            out.append(reinterpret_cast<char*>(buffer), sizeof buffer - m_z.avail_out);
        } while (m_z.avail_out == 0 && rc != Z_STREAM_END);
        return out;
    }

private:
    z_stream m_z{};
};

// Every user-facing handler the messaging core installs, acting on what it is
// told the way the core does (answers, filters, replies), so those paths run
// with whatever the peer sent.
class Handlers : public ConnectionListener,
                 public RosterListener,
                 public VCardHandler,
                 public PrivateXMLHandler,
                 public DiscoHandler,
                 public DiscoNodeHandler,
                 public MessageSessionHandler,
                 public MessageHandler,
                 public ChatStateHandler,
                 public MessageEventHandler,
                 public PresenceHandler,
                 public MUCInvitationHandler,
                 public TagHandler,
                 public LogHandler {
public:
    bool connected = false;

    // ConnectionListener.
    void onConnect() override { connected = true; }
    void onDisconnect(ConnectionError) override { connected = false; }
    void onRealName(const std::string&) override {}
    bool onCertificate(const CertificateInfo&) override { return true; }

    // RosterListener.
    void onContactAdded(const JID&) override {}
    void onContactSubscribed(const JID&) override {}
    void onContactRemoved(const JID&) override {}
    void onContactUpdated(const JID&) override {}
    void onContactUnsubscribed(const JID&) override {}
    void onRosterReceived(const Roster&, const RosterSnapshot& snapshot) override { m_snapshot = snapshot; }
    void onContactPresence(const RosterItem&, const std::string&, PresenceShow, const std::string&, const std::string&,
                           const std::string&, const std::string&) override {}
    void onOwnPresence(const RosterItem&, const std::string&, PresenceShow, const std::string&) override {}
    bool onSubscriptionRequest(const JID& jid, const std::string&) override {
        return !jid.bare().empty() && (jid.bare().size() & 1) == 0;
    }
    bool onUnsubscriptionRequest(const JID& jid, const std::string&) override { return (jid.bare().size() & 1) == 1; }
    void onStrangerPresence(const Stanza&) override {}
    void onRosterRequestError(const Stanza&) override {}
    RosterSnapshot cachedRoster() override { return m_snapshot; }
    void storeRoster(const RosterSnapshot& snapshot) override { m_snapshot = snapshot; }

    // VCardHandler.
    void onVCard(const JID&, VCard* card) override { delete card; }
    void onVCardResult(int32_t, const JID&, int32_t) override {}

    // PrivateXMLHandler.
    void onPrivateXML(const std::string&, const Tag* element) override {
        if (element) (void)element->toXml();
    }
    void onPrivateXMLResult(const std::string&, PrivateXMLResult) override {}

    // DiscoHandler.
    void onDiscoInfo(Stanza*, int) override {}
    void onDiscoItems(Stanza*, int) override {}
    void onDiscoError(Stanza*, int) override {}
    bool onDiscoSet(Stanza* stanza) override { return stanza && stanza->childNamed("query"); }

    // DiscoNodeHandler.
    StringList nodeFeatures(const std::string& node) override { return {node, NS_DISCO_INFO}; }
    StringMap nodeIdentities(const std::string& node, std::string& name) override {
        name = node;
        return {{"client", "pc"}};
    }
    DiscoNodeItemList nodeItems(const std::string& node) override {
        return {DiscoNodeItem{node, std::string(), "item"}};
    }

    // MessageSessionHandler: the core's chat set-up.
    void handleMessageSession(MessageSession* session) override {
        session->setMessageHandler(this);
        auto* chatStates = new ChatStateFilter(session);
        chatStates->setChatStateHandler(this);
        auto* events = new MessageEventFilter(session, MessageEventDelivered | MessageEventComposing);
        events->setEventHandler(this);
    }

    // MessageHandler: react like a user who reads, types and answers.
    void handleMessage(Stanza* stanza, MessageSession* session) override {
        if (!session) return;
        (void)stanza->bodyText("default");
        react(session, true);
    }
    void handleMessageWithoutBody(Stanza*, MessageSession* session) override {
        if (session) react(session, false);
    }

    // ChatStateHandler and MessageEventHandler: remembered until the session's
    // message handler runs, which comes right after its filters.
    void handleChatState(const JID&, ChatState state) override { m_peerState = state; }
    void handleMessageEvent(const JID&, MessageEventType event) override {
        m_peerEvent = event;
        m_peerEventSeen = true;
    }

    // PresenceHandler and MUCInvitationHandler.
    void onPresence(Stanza* stanza) override { (void)stanza->statusText("default"); }
    void handleMUCInvitation(const JID&, const JID&, const std::string&, const std::string&, const std::string&,
                             bool) override {}

    // TagHandler for non-stanza elements.
    void handleTag(Tag* tag) override { (void)tag->toXml(); }

    // LogHandler: the log lines are built, then dropped.
    void handleLog(int, int, const std::string&, int, const std::string&) override {}

    void setClient(Client* client) { m_client = client; }

private:
    void react(MessageSession* session, bool hasBody) {
        ++m_messages;
        const bool peerLeft = m_peerState == ChatStateGone;
        // A copy: the filters' sends do not change the list, but stay safe.
        const std::vector<MessageFilter*> filters = session->filters();
        for (MessageFilter* filter : filters) {
            if (auto* chatStates = dynamic_cast<ChatStateFilter*>(filter)) {
                if (m_peerState == ChatStateComposing)
                    chatStates->setChatState(ChatStatePaused);
                else if (hasBody)
                    chatStates->setChatState((m_messages & 1) ? ChatStateComposing : ChatStateActive);
            } else if (auto* events = dynamic_cast<MessageEventFilter*>(filter)) {
                if (hasBody) {
                    events->raiseMessageEvent(MessageEventDelivered);
                    events->raiseMessageEvent(MessageEventDisplayed);
                }
                if (m_peerEventSeen && m_peerEvent == MessageEventComposing)
                    events->raiseMessageEvent(MessageEventComposing);
                else if (m_peerEventSeen && (m_messages & 3) == 1)
                    events->raiseMessageEvent(MessageEventCancel);
            }
        }
        if (hasBody && (m_messages & 3) == 0) session->sendChat("ok", "re", "pic:80", std::to_string(m_messages));
        m_peerState = ChatState(0);
        m_peerEventSeen = false;
        // The peer left: the core closes the chat from inside its handler,
        // which is the last thing the session does with the message.
        if (peerLeft && m_client) m_client->disposeMessageSession(session);
    }

    RosterSnapshot m_snapshot;
    Client* m_client = nullptr;
    ChatState m_peerState = ChatState(0);
    MessageEventType m_peerEvent = MessageEventCancel;
    bool m_peerEventSeen = false;
    unsigned m_messages = 0;
};

const std::string kUser = "alice";
const std::string kDomain = SERVICE_DOMAIN;

std::string serverHeader(const std::string& id) {
    return "<?xml version='1.0'?><stream:stream xmlns='jabber:client' "
           "xmlns:stream='http://etherx.jabber.org/streams' from='" +
           kDomain + "' id='" + id + "' version='1.0'>";
}

const std::string kPlainFeatures =
    "<stream:features><mechanisms xmlns='urn:ietf:params:xml:ns:xmpp-sasl'>"
    "<mechanism>PLAIN</mechanism></mechanisms></stream:features>";
const std::string kSuccess = "<success xmlns='urn:ietf:params:xml:ns:xmpp-sasl'/>";
const std::string kBindSession =
    "<bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/>"
    "<session xmlns='urn:ietf:params:xml:ns:xmpp-session'/>";
const std::string kZlib =
    "<compression xmlns='http://jabber.org/features/compress'><method>zlib</method></compression>";
const std::string kCompressed = "<compressed xmlns='http://jabber.org/protocol/compress'/>";

// Bind, session and roster results: the roster request is the stream's second
// id (the delimiter fetch from private storage takes the first).
std::string boundTranscript() {
    return "<stream:features>" + kBindSession +
           "</stream:features>"
           "<iq type='result' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'><jid>" +
           kUser + "@" + kDomain +
           "/desk</jid></bind></iq>"
           "<iq type='result' id='session'/>"
           "<iq type='result' id='" +
           kUser +
           "2'><query xmlns='jabber:iq:roster' ver='v1'>"
           "<item jid='bob@" +
           kDomain +
           "' name='Bob' subscription='both'><group>Friends</group></item>"
           "<item jid='carol@" +
           kDomain +
           "' subscription='to' ask='subscribe'/>"
           "</query></iq>";
}

void drain(Client& client, QueueConnection& conn) {
    while (!conn.idle() && client.connectionState() == ConnectionBase::StateConnected) client.recv(0);
}

[[noreturn]] void loginBroken(const char* mode) {
    std::fprintf(stderr, "fuzz_stream: the canned %s login no longer reaches onConnect\n", mode);
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    size_t pos = 0;
    const uint8_t mode = data[pos++];
    const int path = mode & 3;
    const bool finishDeflate = (mode & 4) != 0;
    const bool splitBlocks = (mode & 8) != 0;
    std::vector<size_t> reads;
    for (int i = 0; i < (mode >> 4) && pos < size; ++i, ++pos) reads.push_back(data[pos] == 0 ? 256 : data[pos]);
    size_t tail = 0;
    if (path == 3 && pos < size) tail = data[pos++];
    std::string input(reinterpret_cast<const char*>(data) + pos, size - pos);
    tail = std::min(tail, input.size());
    const std::string rawTail = input.substr(input.size() - tail);
    input.resize(input.size() - tail);

    // Outlive the client: its sessions and registries point at them.
    Handlers handlers;
    {
        Client client(JID(kUser + "@" + kDomain + "/desk"), "pw");
        client.logInstance().addLogHandler(LogDebug, AreaAll, &handlers);
        handlers.setClient(&client);
        client.addConnectionListener(&handlers);
        client.rosterManager()->setListener(&handlers, true);
        client.setMessageSessionHandler(&handlers, SubtypeMessageChat | SubtypeMessageNormal);
        client.addMessageHandler(&handlers);
        client.addPresenceHandler(&handlers);
        client.addJidPresenceHandler(JID("dave@" + kDomain), &handlers);
        client.setMucInvitationHandler(&handlers);
        client.addTagHandler(&handlers, "r", "urn:xmpp:sm:3");
        client.disco()->addDiscoHandler(&handlers);
        client.disco()->attachNodeHandler(&handlers, "urn:xmpp:caps#1");
        client.setCompressionEnabled(path != 1);
        // Unregister from the client in their destructors, before it goes.
        auto vcards = std::make_unique<VCardManager>(&client);
        auto storage = std::make_unique<PrivateXML>(&client);

        auto* conn = new QueueConnection(&client);
        client.setConnection(conn);
        if (!client.connect(false)) return 0;

        Deflater deflater;
        conn->push(serverHeader("s1") + kPlainFeatures);
        conn->push(kSuccess);
        if (path >= 2) {
            conn->push(serverHeader("s2") + "<stream:features>" + kZlib + kBindSession + "</stream:features>");
            conn->push(kCompressed);
            drain(client, *conn);
            conn->push(deflater.deflate(serverHeader("s3") + boundTranscript()));
        } else {
            conn->push(serverHeader("s2") + boundTranscript());
        }
        drain(client, *conn);
        if (!handlers.connected) loginBroken(path >= 2 ? "compressed" : "plain");

        // A chat the user opened for sending, set up as the core does: all
        // message kinds, every event requested, no handlers. The stream owns it.
        auto* opened = new MessageSession(&client, JID("bob@" + kDomain), true, 0);
        new ChatStateFilter(opened);
        new MessageEventFilter(
            opened, MessageEventOffline | MessageEventDelivered | MessageEventDisplayed | MessageEventComposing);
        opened->sendChat("hi", std::string(), std::string(), "1");

        // What a freshly connected client asks for: ids alice5 to alice8 (the
        // chat above took alice3 and alice4 for its thread and its message).
        client.setPresence(PresenceAvailable, 5, "here");
        vcards->requestVCard("bob@" + kDomain, &handlers);
        client.disco()->queryInfo(JID(kDomain), std::string(), &handlers, 7);
        storage->fetchElement("storage", "storage:bookmarks", &handlers);
        client.sendPing(JID(kDomain));

        // The server's data, read by read.
        auto cut = [&](const std::string& text, auto&& consume) {
            if (reads.empty()) {
                consume(text);
                return;
            }
            size_t at = 0;
            for (size_t i = 0; at < text.size(); ++i) {
                const size_t n = std::min(reads[i % reads.size()], text.size() - at);
                consume(text.substr(at, n));
                at += n;
            }
        };
        if (path == 3) {
            cut(input, [&](const std::string& piece) {
                const std::string block = deflater.deflate(piece);
                if (splitBlocks && block.size() > 1) {
                    conn->push(block.substr(0, block.size() / 2));
                    conn->push(block.substr(block.size() / 2));
                } else {
                    conn->push(block);
                }
            });
            if (finishDeflate) conn->push(deflater.deflate(std::string(), Z_FINISH));
            if (!rawTail.empty()) conn->push(rawTail);
        } else {
            cut(input, [&](const std::string& piece) { conn->push(piece); });
        }
        drain(client, *conn);

        // The user logs off; everything the stream owns goes with it.
        client.disconnectByUser();
        storage.reset();
        vcards.reset();
    }
    return 0;
}
