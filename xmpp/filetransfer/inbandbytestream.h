#pragma once

#include "xmpp/stream/messagefilter.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"

#include <cstdint>
#include <string>

namespace xmpp {

class ClientBase;
class InBandBytestreamManager;

// The owner of one in-band stream: the blocks it receives and its end.
class IbbDataHandler {
public:
    virtual ~IbbDataHandler() = default;
    // The decoded bytes of one block.
    virtual void onIbbData(const std::string& data, const std::string& sid) = 0;
    // An error message arrived on the stream's session (the peer refused a
    // block, or the server bounced one); the stream is closed by then.
    // Reported once per stream, also after the peer's close.
    virtual void onIbbError(const std::string& sid, const JID& from, StanzaErrorCondition condition) = 0;
    // The peer closed the stream; peer is the session's peer.
    virtual void onIbbClosed(const std::string& sid, const JID& peer) = 0;
};

// One in-band bytestream in its message form: blocks go out as Base64 text in
// messages with two delivery rules, and incoming blocks are checked for their
// stream id and sequence before they reach the data handler.
//
// Only the manager makes streams. The owner attaches a stream to its message
// session with the peer (attachTo) before blocks can move. A session deletes
// its filters when it goes; a stream deleted that way leaves its manager's map
// first, so the manager never holds a dangling stream.
//
// Sequence numbers run from 0 and wrap at 65,536, as peers expect.
class InBandBytestream : public MessageFilter {
public:
    static constexpr uint64_t kDefaultBlockSize = 4096;

    // Attaches to session when it is not null. client is used for ids and
    // sending and is not owned.
    InBandBytestream(MessageSession* session, ClientBase* client);
    // Closes the stream when it is open, then leaves its session and manager.
    ~InBandBytestream() override;

    // One block of at most blockSize bytes (an empty block is allowed and
    // tells the peer the stream has ended). False on a closed or unattached
    // stream, without a client, or for an oversized block.
    bool sendBlock(const std::string& data);

    void setDataHandler(IbbDataHandler* handler) { m_dataHandler = handler; }
    void clearDataHandler() { m_dataHandler = nullptr; }
    IbbDataHandler* dataHandler() const { return m_dataHandler; }
    void setSid(const std::string& sid) { m_sid = sid; }
    const std::string& sid() const { return m_sid; }
    // Sign-extended from 32 bits, as the manager hands it over.
    void setBlockSize(int32_t size) { m_blockSize = static_cast<uint64_t>(static_cast<int64_t>(size)); }
    uint64_t blockSize() const { return m_blockSize; }
    bool isOpen() const { return m_open; }
    int32_t sequence() const { return m_sequence; }
    int32_t lastReceived() const { return m_lastReceived; }

    // Closes from this side: when attached, sends the close request (not
    // tracked).
    void close();
    // The peer closed the stream: tells the data handler.
    void closed();

    void decorate(Tag* message) override;
    void filter(Stanza* message) override;

private:
    friend class InBandBytestreamManager;

    ClientBase* m_client;
    IbbDataHandler* m_dataHandler = nullptr;
    std::string m_sid;
    uint64_t m_blockSize = kDefaultBlockSize;
    int32_t m_sequence = -1;
    int32_t m_lastReceived = -1;
    bool m_open = true;
    bool m_errorReported = false;
    // The manager whose map holds this stream, or null.
    InBandBytestreamManager* m_manager = nullptr;
};

}  // namespace xmpp
