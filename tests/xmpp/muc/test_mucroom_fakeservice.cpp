// Rooms against the fake service, for what no real server offers: a refused
// unique-name request, and room messages in the legacy delay form with a
// "datetime" child. The service drops presences to the chat service, so the
// room counts as joined once its join presence is out.
#include "tests/support/fakeserviceclient.h"
#include "tests/xmpp/muc/mucroomrecorder.h"

#include "xmpp/muc/uniquemucroom.h"

#include <gtest/gtest.h>

using kxtest::JsonObject;

namespace {

class RoomsOnFakeService : public fakeint::FakeServiceSuite {};

TEST_F(RoomsOnFakeService, UniqueNameFallbackAndServiceName) {
    addAccount("roomy", "pw");
    fakeint::FakeServiceClient client(service(), "roomy", "pw", "desk");
    ASSERT_TRUE(client.login());
    xmpp::test::RecordingRoomHandler handler;
    const std::string chat = "conference." + domain();

    control(JsonObject()
                .add("cmd", "canned")
                .add("ns", "http://jabber.org/protocol/muc#unique")
                .add("type", "get")
                .add("error", "feature-not-implemented")
                .add("once", true)
                .str());
    {
        xmpp::UniqueMUCRoom room(&client, xmpp::MUCRoom::jidFromAddress("given@" + chat + "/roomy"), &handler);
        room.joinRoom();
        ASSERT_TRUE(client.waitUntil([&] { return room.joined(); }));
        ASSERT_EQ(room.name().size(), 40u);
        EXPECT_EQ(room.name().find_first_not_of("0123456789abcdef"), std::string::npos) << room.name();
        const std::string log = service().control(
            JsonObject().add("cmd", "log").add("user", "roomy").add("contains", room.name() + "@" + chat).str());
        EXPECT_NE(log.find("http://jabber.org/protocol/muc"), std::string::npos) << log;

        // History in the legacy delay form, with the service's own time text.
        control(JsonObject()
                    .add("cmd", "push")
                    .add("to", jidOf("roomy", "desk"))
                    .add("xml", "<message from='" + room.name() + "@" + chat +
                                    "/bob' type='groupchat'><body>earlier</body><x xmlns='jabber:x:delay' "
                                    "from='" +
                                    room.name() + "@" + chat +
                                    "/bob' stamp='20260101T10:00:00'/><datetime>2026-01-01 "
                                    "10:00:00</datetime></message>")
                    .str());
        ASSERT_TRUE(client.waitUntil([&] { return !handler.events.empty(); })) << "no room message";
        EXPECT_EQ(handler.events.back(),
                  "message bob:earlier datetime=2026-01-01 10:00:00 history=1 stamp=20260101T10:00:00 private=0");
    }

    control(JsonObject()
                .add("cmd", "canned")
                .add("ns", "http://jabber.org/protocol/muc#unique")
                .add("type", "get")
                .add("xml", "<unique xmlns='http://jabber.org/protocol/muc#unique'>chosen-by-service</unique>")
                .add("once", true)
                .str());
    xmpp::UniqueMUCRoom room(&client, xmpp::MUCRoom::jidFromAddress("given@" + chat + "/roomy"), &handler);
    room.joinRoom();
    ASSERT_TRUE(client.waitUntil([&] { return room.joined(); }));
    EXPECT_EQ(room.name(), "chosen-by-service");
}

}  // namespace
