// Stream-initiation, file-transfer and in-band iqs from a peer, through the
// stream's dispatch to the SI manager, the file profile (with its SOCKS5
// bytestream manager) and the in-band manager. Own offers and open requests
// are pending, so replies to them (ids "a1" to "a6") reach the managers'
// reply paths too. Every element the managers send must read back as built.
// Stanzas in the input are separated by NUL bytes; the first byte chooses
// synchronous (even) or asynchronous (odd) in-band decisions.
#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/filetransfer/inbandbytestreammanager.h"
#include "xmpp/filetransfer/simanager.h"
#include "xmpp/filetransfer/siprofileft.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

using namespace xmpp;

namespace {

void siFuzzCheck(bool condition) {
    if (!condition) std::abort();
}

class SiFuzzClient : public ClientBase {
public:
    SiFuzzClient() : ClientBase(NS_CLIENT, "127.0.0.1", 5222) {
        jid().setUsername("a");
        jid().setServer("localhost");
        jid().setResource("r");
    }
    void send(Tag* tag) override {
        const std::string xml = tag->toXml();
        delete tag;
        TagParse parsed(xml);
        siFuzzCheck(parsed.tag() && parsed.tag()->toXml() == xml);
    }
    void handleStreamStart() override {}
    bool handleElement(Stanza*) override { return false; }
    void finishLogin() override {}
};

class SiFuzzOwner : public SIHandler, public SIProfileFTHandler, public IbbRequestHandler, public IbbDataHandler {
public:
    SiFuzzOwner(InBandBytestreamManager& ibb, MessageSession& session) : m_ibb(ibb), m_session(session) {}
    void onSIResult(const JID&, const std::string& sid, Tag*, Tag*, Tag*) override { siFuzzCheck(!sid.empty()); }
    void onSIError(Stanza* stanza, const std::string&) override { siFuzzCheck(stanza != nullptr); }
    void onFileOffer(const SIFileOffer& offer) override {
        // Half the offers are refused with a key, as the owner may.
        if (offer.sid.size() % 2) m_profile->declineOffer(offer.from, offer.id, ForbiddenWithKey, offer.sid);
    }
    bool onIncomingIbb(const JID&, InBandBytestream* stream) override {
        stream->setDataHandler(this);
        if (stream->sid().size() % 3 == 0) {
            m_ibb.rejectStream(stream);
            return false;
        }
        m_ibb.acceptStream(stream);
        return true;
    }
    void onOutgoingIbb(const JID&, InBandBytestream* stream) override {
        stream->attachTo(&m_session);
        stream->setDataHandler(this);
        stream->sendBlock("x");
    }
    void onIbbRequestError(const JID&, StanzaErrorCondition) override {}
    void onIbbData(const std::string&, const std::string&) override {}
    void onIbbError(const std::string&, const JID&, StanzaErrorCondition) override {}
    void onIbbClosed(const std::string&, const JID&) override {}

    SIProfileFT* m_profile = nullptr;

private:
    InBandBytestreamManager& m_ibb;
    MessageSession& m_session;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    const bool asynchronous = data[0] & 1;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);
    SiFuzzClient client;
    auto* session = new MessageSession(&client, JID("peer@localhost/p"));
    {
        InBandBytestreamManager ibb(&client);
        SiFuzzOwner owner(ibb, *session);
        SIProfileFT profile(&client, &owner);
        owner.m_profile = &profile;
        ibb.setRequestHandler(&owner, !asynchronous);
        // Pending own requests: ids a1 (sid a2), a3 (a4), a5 (sid "s").
        profile.manager()->requestSI(&owner, JID("peer@localhost/p"), NS_SI_FILE_TRANSFER,
                                     new Tag("file", "xmlns", NS_SI_FILE_TRANSFER));
        profile.manager()->requestSI(&owner, JID("peer@localhost/p"), "urn:other", nullptr);
        ibb.requestStream(JID("peer@localhost/p"), &owner, "s");

        size_t start = 0;
        while (start <= input.size()) {
            size_t end = input.find('\0', start);
            if (end == std::string::npos) end = input.size();
            TagParse parsed(input.substr(start, end - start));
            if (parsed.tag()) client.handleTag(parsed.tag());
            start = end + 1;
        }
    }
    client.disposeMessageSession(session);
    return 0;
}
