#pragma once

#include "xmpp/filetransfer/simanager.h"
#include "xmpp/filetransfer/socks5bytestreamhandler.h"
#include "xmpp/filetransfer/streamhost.h"
#include "xmpp/xml/jid.h"

#include <cstdint>
#include <string>

namespace xmpp {

class ClientBase;
class SOCKS5Bytestream;
class SOCKS5BytestreamManager;
class Stanza;
class Tag;

// What the file-transfer profile reads of an incoming file offer.
struct SIFileOffer {
    JID from;
    std::string id;        // the offer iq's id, for accepting or declining it
    std::string sid;       // the si element's id
    std::string mimeType;  // the si element's mime-type
    std::string name;
    std::string size;
    std::string hash;
    std::string date;
    std::string desc;  // text of the file element's desc child
    std::string sdp;   // text of its sdp child
    bool hasRange = false;
    std::string rangeOffset;
    std::string rangeLength;
};

// The owner of a file-transfer profile. Every call comes from the thread
// that dispatches the stream; the defaults do nothing.
class SIProfileFTHandler {
public:
    virtual ~SIProfileFTHandler() = default;
    // A peer offers a file; the offer stays unanswered unless the owner
    // answers it (SIProfileFT::declineOffer).
    virtual void onFileOffer(const SIFileOffer& offer) { (void)offer; }
    // Reserved for the result of an own file offer; the profile does not
    // call it.
    virtual void onFileOfferResult(const JID& from, const std::string& sid, int32_t status, Tag* file, Tag* feature) {
        (void)from, (void)sid, (void)status, (void)file, (void)feature;
    }
    // An own offer or bytestream request was refused.
    virtual void onTransferError(Stanza* stanza, const std::string& sid) { (void)stanza, (void)sid; }
    // A bytestream is ready; the profile's bytestream manager owns it.
    virtual void onBytestreamReady(SOCKS5Bytestream* bytestream) { (void)bytestream; }
};

// The file-transfer profile of stream initiation over one client: registers
// the profile with an SI manager (announcing it), reads incoming file
// offers, and accepts every SOCKS5 bytestream offer at once, handing the
// bytestreams to its owner. Makes (and deletes) an SI manager and a SOCKS5
// bytestream manager when none is given; both register with the client, so
// the profile goes before its client does.
class SIProfileFT : public SIProfileHandler, public SIHandler, public SOCKS5BytestreamHandler {
public:
    // manager and bytestreamManager may be null: then the profile makes its
    // own. handler may be null.
    SIProfileFT(ClientBase* client, SIProfileFTHandler* handler, SIManager* manager = nullptr,
                SOCKS5BytestreamManager* bytestreamManager = nullptr);
    ~SIProfileFT() override;

    SIProfileFT(const SIProfileFT&) = delete;
    SIProfileFT& operator=(const SIProfileFT&) = delete;

    void declineOffer(const JID& to, const std::string& id, int32_t reason, const std::string& text = std::string());
    void disposeBytestream(SOCKS5Bytestream* bytestream);
    void setStreamHosts(const StreamHostList& hosts);
    void addStreamHost(const JID& jid, const std::string& host, int port);

    SIManager* manager() const { return m_manager; }
    SOCKS5BytestreamManager* bytestreamManager() const { return m_bytestreamManager; }

    // SIProfileHandler.
    void onSIRequest(const JID& from, const std::string& id, const std::string& profile, Tag* si, Tag* profileChild,
                     Tag* feature) override;
    // SIHandler.
    void onSIResult(const JID& from, const std::string& sid, Tag* si, Tag* profileChild, Tag* feature) override;
    void onSIError(Stanza* stanza, const std::string& sid) override;
    // SOCKS5BytestreamHandler.
    void onBytestreamRequest(const std::string& sid, const JID& from) override;
    void onIncomingBytestream(SOCKS5Bytestream* bytestream) override;
    void onOutgoingBytestream(SOCKS5Bytestream* bytestream) override;
    void onBytestreamError(Stanza* stanza, const std::string& sid) override;

private:
    ClientBase* m_client;
    SIManager* m_manager;
    SIProfileFTHandler* m_handler;
    SOCKS5BytestreamManager* m_bytestreamManager;
    bool m_ownsManager = false;
    bool m_ownsBytestreamManager = false;
};

}  // namespace xmpp
