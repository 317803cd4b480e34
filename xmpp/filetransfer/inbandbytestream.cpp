/*
 * Sends and checks the blocks of one in-band bytestream carried in the messages of a session.
 * sendBlock numbers and encodes outgoing blocks; filter looks at incoming messages, accepts this
 * stream's blocks in strict sequence and passes the decoded bytes to the data handler. The two
 * directions count separately but share m_open, so an end in one stops both.
 */
#include "xmpp/filetransfer/inbandbytestream.h"

#include "xmpp/filetransfer/inbandbytestreammanager.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/base64.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/tag.h"

namespace xmpp {

namespace {

// XEP-0047 counts blocks modulo 65,536.
constexpr int32_t kInBandSequenceModulus = 65536;

// Both counters start at -1, so the first block gets 0; after 65535 comes 65536 % 65536 = 0 again.
int32_t inBandNextSequence(int32_t value) { return (value + 1) % kInBandSequenceModulus; }

}  // namespace

InBandBytestream::InBandBytestream(MessageSession* session, ClientBase* client)
    : MessageFilter(session), m_client(client) {}

InBandBytestream::~InBandBytestream() {
    // Closing comes first because the request needs m_parent for the peer's address.
    if (m_open) close();
    if (m_manager) m_manager->forgetStream(this);
    if (m_parent) m_parent->removeFilter(this);
    m_parent = nullptr;
}

bool InBandBytestream::sendBlock(const std::string& data) {
    if (!m_open || !m_parent || !m_client) return false;
    // The limit applies to the raw bytes, before Base64 makes them longer. The number moves on
    // only after these checks, so a refused block leaves no gap in the sequence.
    if (static_cast<uint64_t>(data.size()) > m_blockSize) return false;
    m_sequence = inBandNextSequence(m_sequence);
    auto* message = new Tag("message");
    message->setAttribute("to", m_parent->peer().full());
    message->setAttribute("id", m_client->newId());
    auto* block = new Tag(message, "data", Base64::encode(data));
    block->setAttribute("sid", m_sid);
    block->setAttributeNumber("seq", m_sequence);
    block->setAttribute("xmlns", NS_IBB);
    auto* amp = new Tag(message, "amp", "xmlns", NS_AMP);
    // Asks a server that supports such rules to answer with an error rather than store the block
    // for later; filter handles that error.
    auto* stored = new Tag(amp, "rule", "condition", "deliver-at");
    stored->setAttribute("value", "stored");
    stored->setAttribute("action", "error");
    auto* resource = new Tag(amp, "rule", "condition", "match-resource");
    resource->setAttribute("value", "exact");
    resource->setAttribute("action", "error");
    m_client->send(message);
    return true;
}

void InBandBytestream::close() {
    // Dropped before the check, so a stream without a session or client counts as closed too.
    m_open = false;
    if (!m_parent || !m_client) return;
    auto* iq = new Tag("iq");
    iq->setAttribute("type", "set");
    iq->setAttribute("to", m_parent->peer().full());
    iq->setAttribute("id", m_client->newId());
    auto* child = new Tag(iq, "close", "sid", m_sid);
    child->setAttribute("xmlns", NS_IBB);
    m_client->send(iq);
}

void InBandBytestream::closed() {
    m_open = false;
    if (m_dataHandler) m_dataHandler->onIbbClosed(m_sid, m_parent ? m_parent->peer() : JID());
}

void InBandBytestream::decorate(Tag*) {}

void InBandBytestream::filter(Stanza* message) {
    // Without a data handler a block is not even counted: if block 0 is passed over here, block 1
    // later fails the sequence check. So the handler has to be set before blocks arrive.
    if (!message || !m_dataHandler) return;
    if (message->subtype() == SubtypeMessageError) {
        // The peer refused a block (or the server bounced one): the stream is
        // over. Reported once, also when the peer's close came first, as
        // peers close before they send the error. An error about another
        // stream's block is not ours; our own block carried back in the
        // bounce is not taken as the peer's.
        const Tag* about = message->childWithAttribute("data", "xmlns", NS_IBB);
        if (about && about->attributeValue("sid") != m_sid) return;
        if (m_errorReported) return;
        m_errorReported = true;
        m_open = false;
        m_dataHandler->onIbbError(m_sid, message->from(), message->errorCondition());
        return;
    }
    if (!m_open) return;
    Tag* block = message->childWithAttribute("data", "xmlns", NS_IBB);
    if (!block) return;
    const std::string sid = block->attributeValue("sid");
    if (sid.empty() || sid != m_sid) return;
    const std::string seq = block->attributeValue("seq");
    if (seq.empty()) {
        m_open = false;
        return;
    }
    const int32_t number = leadingNumber(seq);
    // After 7 only 8 is taken. A lost, repeated or swapped block would spoil the data, so the
    // stream ends instead.
    if (number != inBandNextSequence(m_lastReceived)) {
        m_open = false;
        return;
    }
    m_lastReceived = number;
    if (block->text().empty()) {
        m_open = false;
        return;
    }
    m_dataHandler->onIbbData(Base64::decode(block->text()), sid);
}

}  // namespace xmpp
