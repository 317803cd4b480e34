#pragma once

#include "xmpp/filetransfer/streamhost.h"
#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <utility>

namespace xmpp {

class ClientBase;
class SOCKS5Bytestream;
class SOCKS5BytestreamHandler;
class SOCKS5BytestreamServer;
class Stanza;

// What the manager keeps per stream id: the peer (the offer's sender, or the
// target of an own request), the stanza id of the offer or request, the
// hosts offered, and whether the peer offered it.
struct PendingBytestream {
    JID peer;
    std::string id;
    StreamHostList hosts;
    bool incoming = false;
};

// Negotiates SOCKS5 bytestreams over the client's stream: answers offers,
// sends own requests and activations, and makes and owns the bytestreams,
// which it hands to its one handler. The service's changes: mode "udp" is
// refused, requests to the offline-file server carry a file key and only
// its hosts, answers return an offer's file key and offset.
//
// It is the one iq handler of the bytestreams namespace on its client. Not
// locked: every call comes from the thread that dispatches the stream. An
// attached SOCKS5BytestreamServer may run on another thread (its hash list
// and hand-over are locked).
class SOCKS5BytestreamManager : public IqHandler {
public:
    // The contexts of tracked ids.
    enum TrackContext { ContextRequest = 0, ContextActivate = 2 };
    // Incoming offers kept at once; the oldest goes first.
    static constexpr std::size_t kMaxIncomingOffers = 32;

    // Registers for the bytestreams namespace when client is set.
    SOCKS5BytestreamManager(ClientBase* client, SOCKS5BytestreamHandler* handler);
    ~SOCKS5BytestreamManager() override;

    SOCKS5BytestreamManager(const SOCKS5BytestreamManager&) = delete;
    SOCKS5BytestreamManager& operator=(const SOCKS5BytestreamManager&) = delete;

    // The hosts offered in own requests.
    void addStreamHost(const JID& jid, const std::string& host, int port);
    void setStreamHosts(const StreamHostList& hosts);
    const StreamHostList& streamHosts() const { return m_streamHosts; }

    // A local SOCKS5 server (not owned) whose hashes own requests register
    // and whose connections serve as own stream host. Null detaches.
    void attachServer(SOCKS5BytestreamServer* server) { m_server = server; }
    void detachServer() { m_server = nullptr; }
    SOCKS5BytestreamServer* server() const { return m_server; }

    // Offers a bytestream to `to`; an empty sid gets a new id, written to
    // streamId when given. fileKey goes only to the offline-file server.
    bool requestBytestream(const JID& to, const std::string& sid, const std::string& fileKey = std::string(),
                           std::string* streamId = nullptr);
    void acceptBytestream(const std::string& sid);
    // Refuses a pending offer (406) and forgets it.
    void rejectBytestream(const std::string& sid);
    // From a bytestream: a host granted the stream (success), or every host
    // failed.
    void confirmStreamHost(bool success, const JID& hostJid, const std::string& sid);
    // Deletes one of the manager's bytestreams (and the offer it served).
    bool disposeBytestream(SOCKS5Bytestream* bytestream);
    bool hasStreamWith(const JID& jid) const;

    // IqHandler.
    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    // Read access for the owner and tests.
    SOCKS5Bytestream* bytestream(const std::string& sid) const;
    std::size_t streamCount() const { return m_streams.size(); }
    std::size_t pendingCount() const { return m_pending.size(); }
    const PendingBytestream* pending(const std::string& sid) const;
    bool hasFileInfo(const std::string& sid) const { return m_fileInfo.count(sid) > 0; }
    std::size_t trackedRequestCount() const { return m_requestIds.size(); }

private:
    void sendError(const JID& to, const std::string& id, int reason);
    const StreamHost* findStreamHost(const JID& peer, const std::string& hostJidText, const std::string& sid) const;
    // Stores a bytestream under its sid, deleting one it replaces.
    void storeStream(std::unique_ptr<SOCKS5Bytestream> bytestream);
    // Forgets an incoming offer and its bytestream.
    void dropOffer(const std::string& sid);
    void log(const std::string& message) const;

    std::map<std::string, std::unique_ptr<SOCKS5Bytestream>> m_streams;
    std::map<std::string, PendingBytestream> m_pending;
    ClientBase* m_client;
    SOCKS5BytestreamHandler* m_handler;
    SOCKS5BytestreamServer* m_server = nullptr;
    StreamHostList m_streamHosts;
    std::map<std::string, std::string> m_requestIds;
    std::map<std::string, std::pair<std::string, std::string>> m_fileInfo;
    // The sids of incoming offers, oldest first.
    std::deque<std::string> m_incomingOrder;
};

}  // namespace xmpp
