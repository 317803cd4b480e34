// Stanzas into a joined room: presences and messages as the stream routes
// them, and replies into every listener with each tracked context (requests,
// room information, items, the unique-name answer). Whatever arrives, the
// room's own sends stay well-formed and its flags keep one anonymity kind at
// most. Segments of the input are separated by NUL bytes; the first byte of
// a segment picks the route, the second the context.
#include "tests/xmpp/muc/mucroomrecorder.h"

#include "xmpp/muc/uniquemucroom.h"
#include "xmpp/stream/clientbase.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

using namespace xmpp;

namespace {

void fuzzMucCheck(bool condition) {
    if (!condition) std::abort();
}

// A stream core that is never connected: every send is checked and dropped.
class FuzzMucClient : public ClientBase {
public:
    FuzzMucClient() : ClientBase(NS_CLIENT, "pw", "localhost", 5222) {}
    void send(Tag* tag) override {
        fuzzMucCheck(tag != nullptr);
        const std::string xml = tag->toXml();
        delete tag;
        TagParse parsed(xml);
        fuzzMucCheck(parsed.tag() && parsed.tag()->toXml() == xml);
    }
    void handleStreamStart() override {}
    bool handleElement(Stanza*) override { return true; }
    void finishLogin() override {}
};

void fuzzMucCheckFlags(const MUCRoom& room) {
    const int32_t anonymity = room.flags() & (RoomNonAnonymous | RoomSemiAnonymous | RoomFullyAnonymous);
    fuzzMucCheck((anonymity & (anonymity - 1)) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    FuzzMucClient client;
    test::RecordingRoomHandler handler;
    handler.confirmNew = true;
    const JID nick = MUCRoom::jidFromAddress("room@conference.localhost/me");
    MUCRoom room(&client, nick, &handler, &handler);
    UniqueMUCRoom unique(&client, nick, &handler);
    room.setListedInDisco(true, true);
    room.joinRoom();
    unique.joinRoom();

    size_t start = 0;
    while (start < input.size()) {
        size_t end = input.find('\0', start);
        if (end == std::string::npos) end = input.size();
        if (end - start >= 2) {
            const auto route = static_cast<unsigned char>(input[start]);
            const int context = static_cast<unsigned char>(input[start + 1]) % 30;
            TagParse parsed(input.substr(start + 2, end - start - 2));
            if (Stanza* stanza = parsed.stanza()) {
                switch (route % 8) {
                case 0: room.onPresence(stanza); break;
                case 1: room.handleMessage(stanza, nullptr); break;
                case 2: room.onIqReply(stanza, context); break;
                case 3: room.onDiscoInfo(stanza, context); break;
                case 4: room.onDiscoItems(stanza, context); break;
                case 5: room.onDiscoError(stanza, context); break;
                case 6: unique.onIqReply(stanza, context); break;
                default: unique.onPresence(stanza); break;
                }
            }
            fuzzMucCheckFlags(room);
            if (!room.joined()) room.joinRoom();
            room.nodeItems(NS_MUC_ROOMS);
        }
        start = end + 1;
    }
    // The requests still work on whatever state the input left.
    room.kickOccupant("x", "y");
    room.saveOccupantList(handler.lastList, SaveBanList);
    room.changeNick("other");
    room.leaveRoom("bye");
    return 0;
}
