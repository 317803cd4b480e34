#pragma once

#include "xmpp/stream/iqhandler.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanza.h"

#include <cstdint>
#include <map>
#include <string>

namespace xmpp {

class ClientBase;
class InBandBytestream;

// The owner of an in-band bytestream manager: decisions on peers' open
// requests and the outcome of its own.
class IbbRequestHandler {
public:
    virtual ~IbbRequestHandler() = default;
    // A peer asks to open stream. With synchronous decisions the answer
    // accepts (true) or refuses (false) at once; otherwise the owner answers
    // later with acceptStream or rejectStream.
    virtual bool onIncomingIbb(const JID& from, InBandBytestream* stream) = 0;
    // An own open request was accepted; the manager owns stream.
    virtual void onOutgoingIbb(const JID& from, InBandBytestream* stream) = 0;
    // An own open request was refused.
    virtual void onIbbRequestError(const JID& from, StanzaErrorCondition condition) = 0;
};

// Opens and closes in-band bytestreams over one client and owns the streams
// it made. Registers for the in-band namespace and announces it.
//
// Runs where the client dispatches stanzas; no locks.
class InBandBytestreamManager : public IqHandler {
public:
    // client may be null: then nothing is registered or sent.
    explicit InBandBytestreamManager(ClientBase* client);
    ~InBandBytestreamManager() override;

    InBandBytestreamManager(const InBandBytestreamManager&) = delete;
    InBandBytestreamManager& operator=(const InBandBytestreamManager&) = delete;

    void setRequestHandler(IbbRequestHandler* handler, bool synchronous = true) {
        m_handler = handler;
        m_synchronous = synchronous;
    }
    void clearRequestHandler() { m_handler = nullptr; }

    // Asks to to open a stream; an empty sid gets a new one. False without a
    // client or a handler.
    bool requestStream(const JID& to, IbbRequestHandler* handler, const std::string& sid = std::string());
    // The owner's decision on a waiting request (asynchronous decisions only).
    void acceptStream(InBandBytestream* stream);
    void rejectStream(InBandBytestream* stream);
    // Deletes one of the manager's streams; false when it is not one.
    bool disposeStream(InBandBytestream* stream);

    bool onIq(Stanza* stanza) override;
    bool onIqReply(Stanza* stanza, int context) override;

    // For tests and the owner: the stream held under sid, or null.
    InBandBytestream* stream(const std::string& sid) const;
    size_t streamCount() const { return m_streams.size(); }
    size_t waitingCount() const { return m_waiting.size(); }

private:
    friend class InBandBytestream;

    struct Request {
        std::string sid;
        IbbRequestHandler* handler = nullptr;
    };
    struct Waiting {
        InBandBytestream* stream = nullptr;
        JID from;
        std::string id;
    };

    InBandBytestream* makeStream(const std::string& sid);
    void accept(InBandBytestream* stream, const JID& from, const std::string& id);
    void refuse(InBandBytestream* stream, const JID& from, const std::string& id);
    void answerEmpty(const JID& to, const std::string& id);
    void answerError(const JID& to, const std::string& id, const std::string& code, const std::string& type,
                     const std::string& condition);
    // Called by a stream being deleted by someone else (its session).
    void forgetStream(InBandBytestream* stream);

    std::map<std::string, InBandBytestream*> m_streams;
    std::map<std::string, Request> m_requests;
    std::map<std::string, Waiting> m_waiting;
    ClientBase* m_client;
    IbbRequestHandler* m_handler = nullptr;
    bool m_synchronous = true;
    int32_t m_blockSize = 4096;
};

}  // namespace xmpp
