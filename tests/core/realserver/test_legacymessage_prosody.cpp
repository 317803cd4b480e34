// The earlier message handler through Prosody (legacy login): the in-process
// core logged in as alice by XmppProxy writes a chat with font and two
// pictures (uploaded to the fake service's picture service) that reaches bob,
// a core peer process, as one message with its markup read and both
// pictures; bob's receipt is a confirmation; bob's reply handed to the
// earlier handler is delivered once and receipted.
#include "core/legacy/xmppmessage.h"
#include "core/model/chatmessage.h"
#include "core/services/curlproxy.h"
#include "tests/core/peers/corepeertest.h"
#include "tests/core/proxytestsupport.h"
#include "tests/core/realserver/prosodytestsupport.h"
#include "tests/support/realserver.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tagparse.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using namespace std::chrono_literals;

// The length is given because the bytes hold zeros: built from the pointer alone, the string would
// end at the first of them, after 8 bytes.
const std::string kLegacyProsodyPng(
    "\x89\x50\x4E\x47\x0D\x0A\x1A\x0A\x00\x00\x00\x0D\x49\x48\x44\x52\x00\x00\x00\x02\x00\x00\x00\x02\x08\x02"
    "\x00\x00\x00\xFD\xD4\x9A\x73\x00\x00\x00\x15\x49\x44\x41\x54\x78\xDA\x63\x38\xC1\xC0\x25\x72\x47\x83\xE1"
    "\x84\x1C\x90\xD2\x04\x00\x1B\xF3\x03\xF4\x62\x12\x6E\x08\x00\x00\x00\x00\x49\x45\x4E\x44\xAE\x42\x60\x82",
    78);

// Keeps each chat handed to the message delegate. The mutex guards the list, so a chat may be
// delivered on one thread while the test counts on another.
class LegacyChats : public RVMessageProtocol {
public:
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& message) override {
        std::lock_guard lock(mutex);
        chats.push_back(message);
    }
    // Counts rather than looks up, so a chat shown twice under one guid gives 2 and the test can
    // tell a repeat from a single showing.
    std::size_t count(const std::string& guid) {
        std::lock_guard lock(mutex);
        std::size_t n = 0;
        for (const auto& chat : chats) n += chat->guid() == guid ? 1 : 0;
        return n;
    }
    std::mutex mutex;
    std::vector<std::shared_ptr<ChatMessage>> chats;
};

class LegacyMessageProsody : public proxytest::ProxyFixture {
protected:
    void SetUp() override {
        prosodytest::startLegacyLoginProsody(m_server, m_pictures);
        // An ASSERT in the helper only returns from the helper, so its failure has to be checked
        // here before m_server and the picture service are used.
        if (HasFatalFailure()) return;
        ProxyFixture::SetUp();
        m_home = std::make_unique<TempFolder>("kx-legacy-prosody");
        auto& config = GlobalConfig::instance();
        config.setLoginServer(m_server->host());
        config.setPort(m_server->c2sPort());
        // GlobalConfig is a singleton that outlives this test: the path is kept here for TearDown
        // to put back.
        m_savedCache = config.userCachePath();
        config.setUserCachePath(m_home->path() + "/");
        // Hands the host back as its own only address, so this lookup resolves no name. TearDown
        // replaces it with an empty one.
        GlobalConfig::setHostLookup([](const std::string& host) { return std::vector<std::string>{host}; });
        config.setPicServer(m_pictures.httpServer());
        imXmppDelegateCenter::instance()->setMessageDelegate(m_chats);
        // The core's reads, as logger lines (the receipt and the reply are taken from them).
        imXmppDelegateCenter::instance()->setLoggerDelegate(events);
    }
    void TearDown() override {
        imXmppDelegateCenter::instance()->setMessageDelegate(nullptr);
        if (HasFailure() && m_server) std::cerr << "---- prosody log (end)\n" << m_server->logTail(60) << "\n----\n";
        ProxyFixture::TearDown();
        // The curl proxy is stopped before the cache path changes back and the temporary folder
        // goes, and started again only after both, so it does not run across the switch.
        CurlProxy::instance().stop();
        GlobalConfig::setHostLookup({});
        GlobalConfig::instance().setUserCachePath(m_savedCache);
        m_home.reset();
        CurlProxy::instance().start();
    }

    std::string jidOf(const std::string& user) const { return user + "@" + m_server->domain(); }
    bool tasksIdle() {
        auto& lists = proxy->taskLists();
        return lists.messageCount() == 0 && lists.stanzaCount() == 0;
    }
    // The first element the core read that holds every text, parsed.
    std::unique_ptr<xmpp::Stanza> readByCore(const std::vector<std::string>& texts) {
        // Goes through the log from its start, so of several matches the earliest is returned. A
        // line counts only if it opens with the read marker; what follows its first newline is
        // parsed, and a match that yields no tag is passed over.
        for (const auto& line : events->logs()) {
            if (line.rfind("read <<<<<<\n", 0) != 0) continue;
            bool all = true;
            for (const auto& text : texts) all = all && line.find(text) != std::string::npos;
            if (!all) continue;
            xmpp::TagParse parse(line.substr(line.find('\n') + 1));
            if (parse.tag()) return std::make_unique<xmpp::Stanza>(parse.tag());
        }
        return nullptr;
    }
    // Counts over the peer's events so far, not just new ones, so the expected numbers in the test
    // add up: 1 after the live handler, 3 after two more receipts.
    static std::size_t receiptsRead(CorePeer& peer, const std::string& seqId) {
        std::size_t n = 0;
        for (const auto& e : peer.events("HandleLogger")) {
            const std::string text = e["text"].str();
            // rfind with position 0 tries only the start of the text, which makes it a test for
            // the prefix.
            n += text.rfind("read <<<<<<\n", 0) == 0 && text.find("netvela:confirm:message") != std::string::npos &&
                         text.find(seqId) != std::string::npos
                     ? 1
                     : 0;
        }
        return n;
    }

    // Filled by SetUp rather than built with the fixture, which is why TearDown tests it before it
    // asks for the log.
    std::optional<kxtest::RealServer> m_server;
    kxtest::FakeService m_pictures;
    std::unique_ptr<TempFolder> m_home;
    std::string m_savedCache;
    std::shared_ptr<LegacyChats> m_chats = std::make_shared<LegacyChats>();
};

TEST_F(LegacyMessageProsody, AFontChatWithTwoPicturesCrossesTheServerAndTheReplyIsReceipted) {
    auto bob = std::make_unique<CorePeer>("bob");
    ASSERT_TRUE(bob->start(m_server->c2sPort()));
    ASSERT_TRUE(bob->commandOk(Json::object()
                                   .set("cmd", "configure")
                                   .set("pic_server", m_pictures.httpServer())
                                   .set("user_cache_folder", bob->userCacheFolder())
                                   .set("big_head_folder", bob->headFolder())
                                   .set("small_head_folder", bob->headFolder())
                                   .set("app_icon_folder", bob->headFolder())));
    ASSERT_TRUE(bob->login("bob", "bobpw"));
    // From the server's echo of bob's presence on, a chat to his bare JID
    // goes to his session.
    ASSERT_TRUE(bob->waitEvent("HandleLogger", [&](const Json& e) {
        const std::string text = e["text"].str();
        // The slash after the bare JID asks for a resource, so the presence has to name a session
        // of bob's and not just his account.
        return text.rfind("read <<<<<<\n<presence", 0) == 0 && text.find(jidOf("bob") + "/") != std::string::npos;
    }));
    ASSERT_TRUE(loginAndWait("alice", "alicepw")) << m_server->logTail();
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));

    const std::string first = "9b2f7c1e-4d3a-4e8b-a6f0-2c5d8e1b7a94";
    const std::string second = "0c4e6a8b-1d3f-4a5b-9c7d-e1f2a3b4c5d6";
    writeWholeFile(m_home->path() + "/" + first + ".png", kLegacyProsodyPng);
    writeWholeFile(m_home->path() + "/" + second + ".png", kLegacyProsodyPng);
    XmppMessage handler;
    OutgoingMessage out;
    out.to = jidOf("bob");
    // The full JID is taken from the live client, so this has to come after the login.
    out.from = proxy->client()->ownJid().full();
    out.seqId = "5d1c2b3a-4e5f-4a6b-8c7d-9e0f1a2b3c4d";
    // Holds both picture ids as well as <, >, & and quotes: the comparison with bob's messagebody
    // below shows that the markup characters survive the way through the XML.
    const std::string text = "plan " + first + " and " + second + " <draft> & 'notes'";
    // After the text come face, style, decoration, color and size, each compared below with what
    // bob received.
    FontRecord font{text, "Arial", "BI", "T", "0x00ff00", "14"};
    bool sent = false;
    // The result comes back through a captured reference and is read right after, which relies on
    // onProxy returning only once the lambda has run.
    onProxy([&] { sent = handler.sendChat(out, font, {m_pictures.httpServer(), {first, second}}); });
    EXPECT_TRUE(sent);
    ASSERT_TRUE(tickUntil([&] { return tasksIdle(); }));
    // The earlier handler's session of the peer would take bob's messages
    // from the live handler: it goes once the chat is out.
    onProxy([&] { XmppToolkit::instance()->removeMessageSession(XmppToolkit::normalizeJid(jidOf("bob"))); });

    const auto received = bob->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received) << "the chat never reached bob";
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), out.seqId);
    EXPECT_EQ(message["messagebody"].str(), text);
    EXPECT_EQ(message["face"].str(), "Arial");
    EXPECT_EQ(message["style"].str(), "BI");
    EXPECT_EQ(message["decoration"].str(), "T");
    EXPECT_EQ(message["color"].str(), "0x00ff00");
    EXPECT_EQ(message["size"].str(), "14");
    EXPECT_EQ(message["picgids"], Json::strings({first, second}));
    for (const auto& picture : {first, second}) {
        const auto download =
            bob->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == picture; });
        ASSERT_TRUE(download) << picture;
        EXPECT_EQ((*download)["code"].integer(-9), 0);
    }

    // Bob's receipt, as the core read it, is a confirmation.
    std::unique_ptr<xmpp::Stanza> receipt;
    // Each try delivers first and then searches the log afresh, so a receipt read since the last
    // tick is found.
    ASSERT_TRUE(tickUntil([&] {
        deliver();
        receipt = readByCore({"netvela:confirm:message", out.seqId});
        return receipt != nullptr;
    })) <<
        [&] {
            // Built only when the assertion fails. Each logged line is cut to 200 characters to
            // keep the output readable.
            std::string all;
            for (const auto& line : events->logs()) all += line.substr(0, 200) + "\n";
            return all;
        }();
    EXPECT_TRUE(XmppMessage::isConfirmation(receipt.get()));

    // Bob's reply: the live handler shows it; handed to the earlier handler
    // it is shown once more and receipted once more, a repeat only receipted.
    const std::string reply = "7a6b5c4d-3e2f-4a1b-9c8d-7e6f5a4b3c2d";
    ASSERT_TRUE(bob->commandOk(
        Json::object().set("cmd", "send_chat").set("id", reply).set("to", jidOf("alice")).set("body", "ok")));
    std::unique_ptr<xmpp::Stanza> replyStanza;
    ASSERT_TRUE(tickUntil([&] {
        deliver();
        // The body is asked for along with the id, so that the stanza found is the chat itself and
        // not another one naming the same id. The count of 1 is the live handler's showing.
        replyStanza = readByCore({"<body>ok</body>", reply});
        return replyStanza != nullptr && m_chats->count(reply) == 1;
    }));
    // Sets the starting point: the live handler's receipt must have reached bob before the earlier
    // handler adds its own, or the counts below could not be told apart.
    ASSERT_TRUE(tickUntil([&] { return receiptsRead(*bob, reply) == 1 && tasksIdle(); }));
    onProxy([&] {
        // The same stanza goes in twice. Both calls send a receipt, 1 + 2 = 3 at bob, but only the
        // first shows the chat, 1 + 1 = 2 here.
        handler.handleChatMessage(replyStanza.get());
        handler.handleChatMessage(replyStanza.get());
    });
    EXPECT_TRUE(tickUntil([&] {
        deliver();
        return receiptsRead(*bob, reply) == 3 && m_chats->count(reply) == 2;
    }));
    // The wait above ends as soon as the counts fit. The round trip to bob and one more delivery
    // give a surplus showing the chance to turn up before the last count.
    ASSERT_TRUE(bob->commandOk(Json::object().set("cmd", "ping")));
    deliver();
    EXPECT_EQ(m_chats->count(reply), 2u) << "the live handler's and the earlier handler's, no more";
}

}  // namespace
