// One-to-one messages between two cores through the fake service, pictures
// through its HTTP picture service: uploads before the stanza, the receipt,
// the received message with its pictures downloaded, duplicate suppression,
// messages stored while the receiver was away, offline-file messages and
// the received-over notice.
#include <set>

#include "tests/core/peers/corepeertest.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using corepeertest::PeerClock;
using corepeertest::waitFor;
using namespace std::chrono_literals;

// Picture bytes of a given type: its signature, then every byte value.
std::string chatPictureBytes(const std::string& type, std::size_t size) {
    std::string bytes = type == "png" ? std::string("\x89PNG\r\n\x1a\n", 8) : std::string("\xFF\xD8\xFF\xE0", 4);
    for (std::size_t i = 0; bytes.size() < size; ++i) bytes.push_back(static_cast<char>((i * 7 + 3) & 0xFF));
    return bytes;
}

class CorePeerChat : public corepeertest::CorePeerSuite {
protected:
    static constexpr const char* kPngId = "1b4e28ba-2fa1-11d2-883f-0016d3cca427";
    static constexpr const char* kJpgId = "6fa459ea-ee8a-3ca4-894e-db77e160355e";

    void SetUp() override {
        CorePeerSuite::SetUp();
        if (HasFatalFailure()) return;
        const auto http = service().port("http");
        ASSERT_TRUE(http) << "the fake service has no HTTP port: " << service().portsLine();
        m_httpServer = "127.0.0.1:" + std::to_string(*http);
        addAccount("alice", "secret-a");
        addAccount("bob", "secret-b");
        befriend({"alice", "bob"});
    }

    // A started peer with the picture server and its own folders set.
    std::unique_ptr<CorePeer> startConfigured(const std::string& name) {
        auto peer = startPeer(name);
        EXPECT_TRUE(peer->commandOk(Json::object()
                                        .set("cmd", "configure")
                                        .set("pic_server", m_httpServer)
                                        .set("head_photo_server", m_httpServer)
                                        .set("user_cache_folder", peer->userCacheFolder())
                                        .set("big_head_folder", peer->headFolder())
                                        .set("small_head_folder", peer->headFolder())
                                        .set("app_icon_folder", peer->headFolder())));
        return peer;
    }

    // Both logged in and each seeing the other online.
    void logInBoth(CorePeer& a, CorePeer& b) {
        ASSERT_TRUE(a.login("alice", "secret-a"));
        ASSERT_TRUE(b.login("bob", "secret-b"));
        ASSERT_TRUE(waitOnline(a, jidOf("bob")));
        ASSERT_TRUE(waitOnline(b, jidOf("alice")));
    }
    static bool waitOnline(CorePeer& peer, const std::string& jid) {
        return peer
            .waitEvent(
                "OnPresenceChange",
                [&](const Json& e) { return e["node"]["jid"].str() == jid && e["node"]["presence"].integer() == 1; })
            .has_value();
    }

    Json httpLog(const std::string& kind) {
        return control(Json::object().set("cmd", "http_log").set("kind", kind))["log"];
    }
    // The receipts the user sent for a message id, as the service got them.
    std::vector<std::string> receipts(const std::string& user, const std::string& id) {
        std::vector<std::string> found;
        for (const auto& xml : serviceLog(user))
            if (xml.find("netvela:confirm:message") != std::string::npos && xml.find(id) != std::string::npos)
                found.push_back(xml);
        return found;
    }
    bool waitReceipts(const std::string& user, const std::string& id, std::size_t count) {
        waitFor([&] { return receipts(user, id).size() >= count; }, 15s, 50ms);
        return receipts(user, id).size() == count;
    }

    std::string m_httpServer;
};

TEST_F(CorePeerChat, APictureChatUploadsFirstAndArrivesWithItsPictures) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_NO_FATAL_FAILURE(logInBoth(*a, *b));

    const std::string png = chatPictureBytes("png", 3000);
    const std::string jpg = chatPictureBytes("jpg", 1777);
    writeWholeFile(a->userCacheFolder() + kPngId + ".png", png);
    writeWholeFile(a->userCacheFolder() + kJpgId + ".jpg", jpg);
    const std::string id = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string body = std::string("first ") + kPngId + " then " + kJpgId + " done";
    // Both uploads held unanswered until the test lets each go, so the test
    // can look at the stanza while they run; Bob's downloads held too, so
    // that it can look at what Bob was told before his pictures came.
    control(Json::object().set("cmd", "http_fault").set("kind", "upload").set("hold", true).set("times", 2));
    control(Json::object().set("cmd", "http_fault").set("kind", "download").set("hold", true).set("times", 2));
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "send_chat")
                                 .set("id", id)
                                 .set("to", jidOf("bob"))
                                 .set("body", body)
                                 .set("pictures", Json::strings({kPngId, kJpgId}))));

    // While an upload is unanswered the chat has not gone out.
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        Json running;
        ASSERT_TRUE(waitFor([&] { return (running = httpLog("upload")).size() > i; }, 15s)) << "no upload " << i;
        EXPECT_TRUE(running[i]["status"].isNull()) << "not held: " << running[i].dump();
        for (const auto& xml : serviceLog("alice"))
            EXPECT_EQ(xml.find(id), std::string::npos) << "the chat went out during an upload: " << xml;
        control(Json::object().set("cmd", "http_fault").set("kind", "upload").set("release", 1));
    }
    const auto chat = waitServiceLog("alice", {"<body", id});
    ASSERT_TRUE(chat) << "the chat never reached the service";
    EXPECT_NE(chat->find(m_httpServer), std::string::npos) << "no picserver: " << *chat;

    // Both uploads, in body order, framed and signed as the service checks.
    const Json uploads = httpLog("upload");
    ASSERT_EQ(uploads.size(), 2u) << uploads.dump();
    for (std::size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(uploads[i]["query"]["picname"].str(), i == 0 ? kPngId : kJpgId);
        EXPECT_EQ(uploads[i]["verdict"].str(), "ok");
        EXPECT_EQ(uploads[i]["query"]["uploader"].str(), "alice");
        EXPECT_EQ(uploads[i]["query"]["downloadnum"].str(), "1");
    }

    // Bob: the receipt to Alice's full JID, one message, then both pictures.
    ASSERT_TRUE(waitReceipts("bob", id, 1));
    EXPECT_NE(receipts("bob", id)[0].find(jidOf("alice") + "/vudaz2008"), std::string::npos) << receipts("bob", id)[0];
    EXPECT_TRUE(waitServiceLog("alice", {"netvela:confirm:message", id}, "out")) << "the receipt never reached Alice";
    const auto received = b->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received);
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), id);
    EXPECT_EQ(message["fromgid"].str(), jidOf("alice"));
    EXPECT_EQ(message["fromgidfull"].str(), jidOf("alice") + "/vudaz2008");
    EXPECT_EQ(message["messagebody"].str(), body);
    EXPECT_EQ(message["picserver"].str(), m_httpServer);
    EXPECT_EQ(message["picgids"], Json::strings({kPngId, kJpgId}));
    EXPECT_FALSE(message["isOffline"].boolean(true));
    EXPECT_TRUE(message["fileObject"].isNull());
    // The message is not held back for its pictures: it came while the
    // first download, asked for before it, waited unanswered.
    Json downloads;
    ASSERT_TRUE(waitFor([&] { return (downloads = httpLog("download")).size() > 0; }, 15s)) << "no download";
    EXPECT_TRUE(downloads[0]["status"].isNull()) << "not held: " << downloads[0].dump();
    EXPECT_EQ(b->eventIndex("OnPicDownload"), -1) << "a picture came while its download was held";
    control(Json::object().set("cmd", "http_fault").set("kind", "download").set("release", 2));
    struct Expected {
        std::string picture, type, bytes;
    };
    for (const Expected& want : {Expected{kPngId, "png", png}, Expected{kJpgId, "jpg", jpg}}) {
        SCOPED_TRACE(want.type);
        const auto done = b->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == want.picture; });
        ASSERT_TRUE(done);
        EXPECT_EQ((*done)["type"].str(), want.type);
        EXPECT_EQ((*done)["code"].integer(-9), 0);
        EXPECT_EQ(readWholeFile(b->userCacheFolder() + want.picture + "." + want.type), want.bytes);
    }

    // The same stanza once more: acknowledged again, delivered no more. A
    // later line from Alice with a picture Bob holds, read after it on the
    // same stream and its picture asked for behind any of the repeat's,
    // shows when Bob's core is done with the repeat.
    std::string delivered;
    for (const auto& xml : serviceLog("bob", "out"))
        if (xml.find("<body") != std::string::npos && xml.find(id) != std::string::npos) delivered = xml;
    ASSERT_FALSE(delivered.empty());
    control(Json::object().set("cmd", "push").set("to", jidOf("bob") + "/vudaz2008").set("xml", delivered));
    EXPECT_TRUE(waitReceipts("bob", id, 2));
    const std::string after = "a3bb189e-8bf9-4888-9912-ace4e6543002";
    control(Json::object()
                .set("cmd", "push")
                .set("to", jidOf("bob") + "/vudaz2008")
                .set("xml", "<message type='chat' from='" + jidOf("alice") + "/vudaz2008' to='" + jidOf("bob") +
                                "' seq_id='" + after + "' picserver='" + m_httpServer + "'><body>after " + kJpgId +
                                "</body></message>"));
    ASSERT_TRUE(b->waitEvent("OnMessageRecved", [&](const Json& e) { return e["message"]["guid"].str() == after; }))
        << "the line after the repeated one never arrived";
    ASSERT_TRUE(b->waitEvent("OnPicDownload", [&](const Json& e) { return e["name"].str() == kJpgId; }));
    EXPECT_EQ(b->events("OnMessageRecved").size(), 2u) << "the repeated line was shown again";
    EXPECT_EQ(b->events("OnPicDownload").size(), 3u) << "the repeated line's pictures were asked for again";
    // The picture of the later line was already in Bob's folder.
    EXPECT_EQ(httpLog("download").size(), 2u);
}

TEST_F(CorePeerChat, AChatStoredWhileTheReceiverWasAwayArrivesAtSignIn) {
    const std::string serviceTime = "2026-02-03 04:05:06";
    control(Json::object().set("cmd", "routing").set("systime", serviceTime));
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_TRUE(a->login("alice", "secret-a"));
    const std::string png = chatPictureBytes("png", 901);
    writeWholeFile(a->userCacheFolder() + kPngId + ".png", png);
    const std::string id = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    ASSERT_TRUE(a->commandOk(Json::object()
                                 .set("cmd", "send_chat")
                                 .set("id", id)
                                 .set("to", jidOf("bob"))
                                 .set("body", std::string("while you were out: ") + kPngId)
                                 .set("pictures", Json::strings({kPngId}))));
    ASSERT_TRUE(waitServiceLog("alice", {"<body", id})) << "the chat never reached the service";

    ASSERT_TRUE(b->login("bob", "secret-b"));
    const auto received = b->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received);
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), id);
    EXPECT_TRUE(message["isOffline"].boolean());
    EXPECT_EQ(message["systime"], Json(serviceTime));
    EXPECT_EQ(message["picgids"], Json::strings({kPngId}));
    const auto done = b->waitEvent("OnPicDownload");
    ASSERT_TRUE(done);
    EXPECT_EQ((*done)["name"].str(), kPngId);
    EXPECT_EQ((*done)["type"].str(), "png");
    EXPECT_EQ((*done)["code"].integer(-9), 0);
    EXPECT_EQ(readWholeFile(b->userCacheFolder() + kPngId + ".png"), png);
    EXPECT_TRUE(waitReceipts("bob", id, 1));
}

// Lines a core leaves unconfirmed when it is killed (the service lost them
// on the way in) are on its disk: the next run of that core, on the same
// folders, sends them at its sign-in, and the receiver shows each once.
TEST_F(CorePeerChat, LinesAKilledCoreLeftUnconfirmedAreSentByItsNextRunAndShownOnce) {
    control(Json::object().set("cmd", "routing").set("confirm", true));
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_NO_FATAL_FAILURE(logInBoth(*a, *b));
    const auto send = [&](const std::string& id) {
        return a->commandOk(
            Json::object().set("cmd", "send_chat").set("id", id).set("to", jidOf("bob")).set("body", "line " + id));
    };
    const auto timesSent = [&](const std::string& id) {
        std::size_t n = 0;
        for (const auto& xml : serviceLog("alice"))
            n += xml.find("<body") != std::string::npos && xml.find(id) != std::string::npos;
        return n;
    };
    ASSERT_TRUE(send("k-confirmed"));
    ASSERT_TRUE(waitServiceLog("alice", {"netvela:confirm:message", "k-confirmed"}, "out"));
    control(Json::object().set("cmd", "routing").set("lose", 2));
    for (const char* id : {"k-lost-1", "k-lost-2"}) ASSERT_TRUE(send(id));
    ASSERT_TRUE(waitServiceLog("alice", {"<body", "k-lost-2"}));

    a->kill();
    ASSERT_TRUE(a->start(service().xmppPort()));
    ASSERT_TRUE(a->login("alice", "secret-a"));
    for (const char* id : {"k-lost-1", "k-lost-2"})
        EXPECT_TRUE(b->waitEvent(
            "OnMessageRecved", [&](const Json& e) { return e["message"]["guid"].str() == id; }, 20s))
            << id << " never arrived";
    // A line the new run hands over after its sign-in goes behind what it
    // sent again: once Bob shows it, every earlier line has been read.
    ASSERT_TRUE(send("k-after"));
    EXPECT_TRUE(b->waitEvent("OnMessageRecved", [&](const Json& e) { return e["message"]["guid"].str() == "k-after"; }))
        << "the line after the sign-in never arrived";
    std::multiset<std::string> shown;
    for (const auto& e : b->events("OnMessageRecved")) shown.insert(e["message"]["guid"].str());
    EXPECT_EQ(shown, (std::multiset<std::string>{"k-confirmed", "k-lost-1", "k-lost-2", "k-after"}));
    EXPECT_EQ(timesSent("k-lost-1"), 2u);
    EXPECT_EQ(timesSent("k-lost-2"), 2u);
    // A confirmation's end record is not flushed: at most once more.
    EXPECT_LE(timesSent("k-confirmed"), 2u);
}

TEST_F(CorePeerChat, AnOfflineFileMessageArrivesWithEveryFileField) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_NO_FATAL_FAILURE(logInBoth(*a, *b));

    const std::string id = "3f2504e0-4f89-11d3-9a0c-0305e82c3301";
    const Json offer = Json::object()
                           .set("cmd", "send_file_message")
                           .set("id", id)
                           .set("target", jidOf("bob"))
                           .set("body", "a file for you")
                           .set("object", "c56a4180-65aa-42ec-a945-5fd21dec0538")
                           .set("filetype", "0")
                           .set("filename", "docs\\report 2015.pdf")
                           .set("filesize", "123456")
                           .set("datalen", "8192")
                           .set("address", "127.0.0.1:4000")
                           .set("filedomain", "127.0.0.1")
                           .set("fileport", "4000")
                           .set("fileversion", "2");
    ASSERT_TRUE(a->commandOk(offer));
    const auto received = b->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received);
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), id);
    EXPECT_EQ(message["messagebody"].str(), "a file for you");
    EXPECT_EQ(message["picgids"], Json::array());
    const Json& file = message["fileObject"];
    ASSERT_TRUE(file.isObject()) << message.dump();
    // Each field from the offer, under the name the model gives it; the
    // three the offer does not carry stay absent.
    const std::vector<std::pair<std::string, Json>> expected = {
        {"filename", offer["filename"]},
        {"fileSize", offer["filesize"]},
        {"fileid", offer["object"]},
        {"address", offer["address"]},
        {"filePacksize", offer["datalen"]},
        {"type", offer["filetype"]},
        {"fileVer", offer["fileversion"]},
        {"fileServer", Json()},
        {"urllink", Json()},
        {"urlport", Json()},
    };
    for (const auto& [field, value] : expected) EXPECT_EQ(file[field], value) << field;
    EXPECT_TRUE(waitReceipts("bob", id, 1));
}

TEST_F(CorePeerChat, TheReceivedOverNoticeReachesTheSenderWithTheFileNameOnly) {
    auto a = startConfigured("alice");
    auto b = startConfigured("bob");
    ASSERT_NO_FATAL_FAILURE(logInBoth(*a, *b));
    // Bob got Alice's file: his notice reaches her with the name, no markup.
    ASSERT_TRUE(b->commandOk(
        Json::object()
            .set("cmd", "send_receive_over")
            .set("peer", jidOf("alice"))
            .set("file_name",
                 "<Nofill><Bold><FontFamily><param>Arial</param>report 2015.pdf</FontFamily></Bold></Nofill>")));
    const auto notice = a->waitEvent("OnOfflinefileRecved");
    ASSERT_TRUE(notice);
    EXPECT_EQ((*notice)["jid"].str(), jidOf("bob"));
    EXPECT_EQ((*notice)["fileName"].str(), "report 2015.pdf");
    ASSERT_TRUE(a->commandOk(Json::object().set("cmd", "ping")));
    EXPECT_TRUE(a->events("OnMessageRecved").empty());
}

}  // namespace

TEST_F(CorePeerChat, AFloodOfLinesIsReceiptedAsItIsRead) {
    // 2,000 lines at once: queued behind the stanza lane's three a heartbeat
    // their receipts took 33 s to leave, and each waited in memory.
    constexpr int kLines = 2000;
    auto a = startConfigured("alice");
    ASSERT_TRUE(a->login("alice", "secret-a"));
    a->countOnly("OnMessageRecved");
    std::string flood;
    for (int i = 0; i < kLines; ++i)
        flood += "<message type='chat' from='" + jidOf("bob") + "/vudaz2008' to='" + jidOf("alice") +
                 "' seq_id='flood-" + std::to_string(i) + "'><body>line " + std::to_string(i) + "</body></message>";
    control(Json::object().set("cmd", "push").set("to", jidOf("alice")).set("xml", flood));
    const auto receipted = [&] {
        std::size_t count = 0;
        for (const auto& xml : serviceLog("alice"))
            if (xml.find("netvela:confirm:message") != std::string::npos && xml.find("flood-") != std::string::npos)
                ++count;
        return count;
    };
    // Both within 25 s of the lines; the service's log of some 4,000
    // stanzas is read at a slower pace.
    const auto deadline = PeerClock::now() + 25s;
    const auto left = [&] { return std::chrono::ceil<std::chrono::milliseconds>(deadline - PeerClock::now()); };
    std::size_t count = 0;
    corepeertest::waitFor([&] { return (count = receipted()) >= std::size_t(kLines); }, left(), 200ms);
    EXPECT_EQ(count, std::size_t(kLines)) << "receipts still waiting 25 s after the lines";
    corepeertest::waitFor([&] { return a->countedEvents("OnMessageRecved") >= std::size_t(kLines); }, left());
    EXPECT_EQ(a->countedEvents("OnMessageRecved"), std::size_t(kLines));
}
