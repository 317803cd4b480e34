#pragma once
// The file-transfer holder of one client: the owner of that client's
// file-transfer profile (stream initiation with its SI manager and SOCKS5
// bytestream manager). The proxy makes it for each client before the client
// connects, so the private-query handler, registered later on the same
// client, takes the stream-initiation namespace and file offers never reach
// the profile. Bytestream offers do: the profile accepts them and hands the
// bytestream here, where nothing is done with it.
//
// The holder keeps its client alive: the profile's managers unregister from
// that client when the holder goes, so the client must outlive them.
// Threads: made, called and dropped on the proxy queue.
#include <atomic>
#include <memory>

#include "xmpp/filetransfer/siprofileft.h"

class XmppClient;

class im_transfile : public xmpp::SIProfileFTHandler {
public:
    explicit im_transfile(std::weak_ptr<XmppClient> client);
    ~im_transfile() override;
    im_transfile(const im_transfile&) = delete;
    im_transfile& operator=(const im_transfile&) = delete;

    std::shared_ptr<XmppClient> client() const { return m_client; }
    // Null when the client had already gone at construction.
    xmpp::SIProfileFT* profile() const { return m_profile.get(); }

    // The handler's operations: nothing is done with offers or bytestreams.
    void onFileOffer(const xmpp::SIFileOffer& offer) override;
    void onFileOfferResult(const xmpp::JID& from, const std::string& sid, std::int32_t status, xmpp::Tag* file,
                           xmpp::Tag* feature) override;
    void onTransferError(xmpp::Stanza* stanza, const std::string& sid) override;
    void onBytestreamReady(xmpp::SOCKS5Bytestream* bytestream) override;

    // What reached the holder, for tests and diagnostics.
    int fileOffersSeen() const { return m_fileOffers.load(); }
    int bytestreamsSeen() const { return m_bytestreams.load(); }

private:
    std::atomic<int> m_fileOffers{0};
    std::atomic<int> m_bytestreams{0};
    std::shared_ptr<XmppClient> m_client;
    // Declared after the client: it goes first.
    std::unique_ptr<xmpp::SIProfileFT> m_profile;
};
