// Two cores as separate processes through Prosody (each with its legacy
// login), the pictures through the fake service's HTTP picture service: a
// chat with a picture keeps its seq_id and picserver across a standard
// server, the receipt finds its way back to the sender, and a repeated
// stanza is receipted again but shown once.
#include "tests/core/peers/corepeertest.h"
#include "tests/core/realserver/prosodytestsupport.h"
#include "tests/support/realserver.h"
#include "xmpp/xml/jid.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using namespace std::chrono_literals;

// A 2x2 RGB picture, complete with its checksums.
const std::string kProsodyChatPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
    "\x00\x00\x00\xFD\xD4\x9A\x73\x00\x00\x00\x15\x49\x44\x41\x54\x78\xDA\x63\x38\xC1\xC0\x25\x72\x47\x83\xE1"
    "\x84\x1C\x90\xD2\x04\x00\x1B\xF3\x03\xF4\x62\x12\x6E\x08\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    78);

class CorePeerProsody : public ::testing::Test {
protected:
    void SetUp() override { prosodytest::startLegacyLoginProsody(m_server, m_pictures); }
    void TearDown() override {
        if (HasFailure() && m_server) std::cerr << "---- prosody log (end)\n" << m_server->logTail(60) << "\n----\n";
    }

    std::string jidOf(const std::string& user) const { return user + "@" + m_server->domain(); }

    std::unique_ptr<CorePeer> startConfigured(const std::string& name) {
        auto peer = std::make_unique<CorePeer>(name);
        EXPECT_TRUE(peer->start(m_server->c2sPort())) << name << " did not start";
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", m_pictures.httpServer())
                                        .set("user_cache_folder", peer->userCacheFolder())
                                        .set("big_head_folder", peer->headFolder())
                                        .set("small_head_folder", peer->headFolder())
                                        .set("app_icon_folder", peer->headFolder())));
        return peer;
    }

    // The next receipt for the seq_id in the peer's incoming stream (its
    // logger lines), parsed; null when none came.
    static std::unique_ptr<xmpp::Tag> nextReceipt(CorePeer& peer, const std::string& seqId) {
        const auto line = peer.waitEvent("HandleLogger", [&](const Json& e) {
            const std::string text = e["text"].str();
            return text.rfind("read <<<<<<\n", 0) == 0 && text.find("netvela:confirm:message") != std::string::npos &&
                   text.find(seqId) != std::string::npos;
        });
        if (!line) return nullptr;
        const std::string text = (*line)["text"].str();
        xmpp::TagParse parsed(text.substr(text.find('\n') + 1));
        return std::unique_ptr<xmpp::Tag>(parsed.tag() ? parsed.tag()->deepCopy() : nullptr);
    }

    std::optional<kxtest::RealServer> m_server;
    kxtest::FakeService m_pictures;
};

TEST_F(CorePeerProsody, APictureChatCrossesTheServerWithItsIdsAndItsReceiptComesBackOnce) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(a->login("alice", "alicepw"));
    ASSERT_TRUE(b->login("bob", "bobpw"));
    // The server echoes Bob's first presence once it has taken it: from then
    // on a chat to his bare JID goes to his session, not to offline storage.
    ASSERT_TRUE(b->waitEvent("HandleLogger", [&](const Json& e) {
        const std::string text = e["text"].str();
        return text.rfind("read <<<<<<\n<presence", 0) == 0 && text.find(jidOf("bob") + "/") != std::string::npos;
    })) << "Bob's presence never came back from the server";

    const std::string picture = "9b2f7c1e-4d3a-4e8b-a6f0-2c5d8e1b7a94";
    const std::string id = "e3a1c5d7-0b9f-4c2e-8d6a-5f7b1e3c9a20";
    const std::string body = "the plan " + picture + " as drawn";
    writeWholeFile(a->userCacheFolder() + picture + ".png", kProsodyChatPng);
    const Json chat = Json::object()
                          .set("cmd", "send_chat")
                          .set("id", id)
                          .set("to", jidOf("bob"))
                          .set("body", body)
                          .set("pictures", Json::strings({picture}));
    ASSERT_TRUE(a->commandOk(chat));

    // Bob gets the message with the sender's seq_id and picture server as sent.
    const auto received = b->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received) << "the chat never reached Bob";
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), id);
    EXPECT_EQ(message["fromgid"].str(), jidOf("alice"));
    EXPECT_EQ(message["messagebody"].str(), body);
    EXPECT_EQ(message["picserver"].str(), m_pictures.httpServer());
    EXPECT_EQ(message["picgids"], Json::strings({picture}));

    // Bob's receipt reaches Alice: a bodyless message naming the seq_id.
    const auto receipt = nextReceipt(*a, id);
    ASSERT_TRUE(receipt) << "no receipt reached Alice";
    EXPECT_EQ(receipt->elementName(), "message");
    EXPECT_EQ(receipt->attributeValue("seq_id"), id);
    EXPECT_EQ(xmpp::JID(receipt->attributeValue("from")).bare(), jidOf("bob"));
    const xmpp::Tag* confirm = receipt->childNamed("confirm");
    ASSERT_NE(confirm, nullptr) << receipt->toXml();
    EXPECT_EQ(confirm->attributeValue("xmlns"), "netvela:confirm:message");
    EXPECT_EQ(receipt->childNamed("body"), nullptr) << receipt->toXml();

    // Bob fetches the picture from the server the message names (only
    // asked for when the body's picture id was found: no wait otherwise).
    const bool pictured = message["picgids"] == Json::strings({picture});
    if (pictured) {
        const auto download = b->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == picture; });
        ASSERT_TRUE(download) << "Bob never downloaded the picture";
        EXPECT_EQ((*download)["type"].str(), "png");
        EXPECT_EQ((*download)["code"].integer(-9), 0);
        EXPECT_EQ(readWholeFile(b->userCacheFolder() + picture + ".png"), kProsodyChatPng);
    }

    // The same message id once more: receipted again, shown no more. A
    // later chat from Alice with the same picture, which the server delivers
    // after it and whose picture Bob asks for behind any of the repeat's,
    // shows when Bob's core is done with the repeat.
    const auto downloads = b->events("OnPicDownload").size();
    ASSERT_TRUE(a->commandOk(chat));
    EXPECT_TRUE(nextReceipt(*a, id)) << "no second receipt reached Alice";
    const std::string after = "4c1d8e2a-6b3f-4a9e-b7d0-1e2f3a4b5c6d";
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "send_chat")
                                 .set("id", after)
                                 .set("to", jidOf("bob"))
                                 .set("body", "and again " + picture)
                                 .set("pictures", Json::strings({picture}))));
    ASSERT_TRUE(b->waitEvent("OnMessageRecved", [&](const Json& e) { return e["message"]["guid"].str() == after; }))
        << "the chat after the repeated one never reached Bob";
    if (pictured) {
        ASSERT_TRUE(b->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == picture; }));
    }
    EXPECT_EQ(b->events("OnMessageRecved").size(), 2u) << "the repeated chat was shown again";
    EXPECT_EQ(b->events("OnPicDownload").size(), downloads + (pictured ? 1 : 0))
        << "the repeated chat's picture was asked for again";
}

}  // namespace
