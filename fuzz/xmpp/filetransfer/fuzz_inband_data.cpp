// Messages from a peer through an in-band bytestream attached to the peer's
// message session: data blocks with any sid, seq and text, error messages,
// and anything else. The stream must stay consistent: it delivers only
// blocks in sequence and never reopens. Messages in the input are separated
// by NUL bytes.
#include "xmpp/filetransfer/inbandbytestream.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace xmpp;

namespace {

void inbandFuzzCheck(bool condition) {
    if (!condition) std::abort();
}

class InbandFuzzSink : public IbbDataHandler {
public:
    explicit InbandFuzzSink(const InBandBytestream*& stream) : m_stream(stream) {}
    void onIbbData(const std::string&, const std::string& sid) override {
        inbandFuzzCheck(sid == "s" && m_stream->isOpen());
        ++blocks;
    }
    void onIbbError(const std::string&, const JID&, StanzaErrorCondition) override {
        inbandFuzzCheck(!m_stream->isOpen());
    }
    void onIbbClosed(const std::string&, const JID&) override {}
    int blocks = 0;

private:
    const InBandBytestream*& m_stream;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    MessageSession session(nullptr, JID("peer@localhost/p"));
    auto* stream = new InBandBytestream(&session, nullptr);
    const InBandBytestream* view = stream;
    InbandFuzzSink sink(view);
    stream->setSid("s");
    stream->setDataHandler(&sink);
    bool wasClosed = false;
    size_t start = 0;
    while (start <= input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        TagParse parsed(input.substr(start, end - start));
        if (parsed.stanza()) session.handleMessage(parsed.stanza());
        if (wasClosed) inbandFuzzCheck(!stream->isOpen());
        wasClosed = !stream->isOpen();
        start = end + 1;
    }
    inbandFuzzCheck(sink.blocks == 0 || stream->lastReceived() >= 0);
    stream->clearDataHandler();
    // The session deletes its filters.
    return 0;
}
