// The message handler's sending side against the fake service: the chat as
// a peer receives it, one session per peer text and a fresh table after a new
// login, the received-file notice, the offline-file message, and the answers
// to file-transfer ability questions.
#include <fstream>

#include "core/handlers/im_transfile_ability.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "xmpp/xml/namespaces.h"

namespace {

using msgtest::kAlice;
using msgtest::kAliceFull;
using msgtest::kBob;
using msgtest::kBobFull;
using msgtest::KeepingClient;

// Looks messages up at the receiving peer rather than in the core, so the checks see what came
// through the service.
class MessageSending : public msgtest::MessageFixture {
protected:
    // Waits for a message carrying this seq_id at the peer and returns the newest one kept. The
    // result of the wait is dropped on purpose: a message that never came shows up as nullptr, so
    // callers check for it before reading through the pointer.
    std::shared_ptr<xmpp::Tag> lastMessage(KeepingClient& peer, const std::string& seqId) {
        until([&] { return !peer.kept("message", "seq_id='" + seqId + "'").empty(); }, {&peer});
        const auto got = peer.kept("message", "seq_id='" + seqId + "'");
        return got.empty() ? nullptr : got.back();
    }
    // Gives an empty string both for a null message and for one without a thread element, so it is
    // fine to call on an unchecked pointer, but the result does not tell the two cases apart.
    static std::string threadOf(const std::shared_ptr<xmpp::Tag>& message) {
        const xmpp::Tag* thread = message ? message->childNamed("thread") : nullptr;
        return thread ? thread->text() : std::string();
    }
};

TEST_F(MessageSending, AChatArrivesWithSeqIdThreadEventRequestAndActiveStatePicserverOnlyWithPictures) {
    loginAlice();
    auto bob = loginPeer("bob", "lap");

    proxy->sendMessage("m1", kBob, "hello <you> & me", {});
    const auto plain = lastMessage(*bob, "m1");
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->attributeValue("type"), "chat");
    EXPECT_EQ(plain->attributeValue("from"), kAliceFull);
    // Nothing has come from bob yet, so the address stays the bare JID the caller gave. Compare
    // the reply to carol below, which goes to a full JID.
    EXPECT_EQ(plain->attributeValue("to"), kBob);
    EXPECT_FALSE(plain->attributeValue("id").empty());
    EXPECT_FALSE(plain->hasAttributeValue("picserver"));
    ASSERT_NE(plain->childNamed("body"), nullptr);
    // The markup characters must be escaped once on the way out and read back once, or this text
    // would differ.
    EXPECT_EQ(plain->childNamed("body")->text(), "hello <you> & me");
    EXPECT_EQ(plain->childNamed("subject"), nullptr);
    EXPECT_FALSE(threadOf(plain).empty());
    const xmpp::Tag* event = plain->childNamed("x");
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->attributeValue("xmlns"), xmpp::NS_X_EVENT);
    // Collected as a list, so the comparison also pins the order of the requested events and that
    // there are no others.
    std::vector<std::string> requested;
    for (const xmpp::Tag* child : event->childList()) requested.push_back(child->elementName());
    EXPECT_EQ(requested, (std::vector<std::string>{"offline", "delivered", "displayed", "composing"}));
    const xmpp::Tag* active = plain->childNamed("active");
    ASSERT_NE(active, nullptr);
    EXPECT_EQ(active->attributeValue("xmlns"), xmpp::NS_CHAT_STATES);

    // With pictures (their files in the account's cache folder) each is
    // uploaded to the picture service, in order, before the chat goes out
    // with the picture server; the same session carries it.
    const std::string picture1 = "0f8fad5b-d9cb-469f-a165-70867728950e";
    const std::string picture2 = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
    // The files must exist before the send, named by picture id plus .png. Each stream is a
    // temporary that closes at the end of its statement, so the contents are on disk by then.
    for (const auto& picture : {picture1, picture2})
        std::ofstream(homePath() + "/" + picture + ".png") << "not really a picture " << picture;
    proxy->sendMessage("m2", kBob, picture1 + " " + picture2, {picture1, picture2});
    const auto withPicture = lastMessage(*bob, "m2");
    ASSERT_NE(withPicture, nullptr);
    EXPECT_EQ(withPicture->attributeValue("picserver"), GlobalConfig::instance().picServerAddress());
    // Checked against both accessors, so the two must also agree with each other.
    EXPECT_EQ(withPicture->attributeValue("picserver"), GlobalConfig::instance().picServer());
    EXPECT_EQ(threadOf(withPicture), threadOf(plain));
    // The log comes back as one text, so the order of the uploads is read from the offsets of the
    // picture names in it.
    const std::string uploads = service().control(R"({"cmd": "http_log", "kind": "upload"})");
    const auto first = uploads.find("picname=" + picture1);
    const auto second = uploads.find("picname=" + picture2);
    EXPECT_NE(first, std::string::npos) << uploads;
    EXPECT_LT(first, second) << uploads;
    EXPECT_EQ(sessionCount(), 1u);
}

// Sessions are told apart by the exact peer text. The count goes 1 for bob's bare JID, 2 with his
// full JID, 3 once carol has written, then 0 after the new login and 1 after the next send.
TEST_F(MessageSending, OneSessionPerPeerTextAndAFreshTableForEveryNewLogin) {
    loginAlice();
    auto bob = loginPeer("bob", "lap");
    auto carol = loginPeer("carol", "desk");

    proxy->sendMessage("b1", kBob, "one", {});
    proxy->sendMessage("b2", kBob, "two", {});
    const auto first = lastMessage(*bob, "b1");
    const auto second = lastMessage(*bob, "b2");
    EXPECT_EQ(threadOf(first), threadOf(second));
    EXPECT_EQ(sessionCount(), 1u);

    // The full JID is another text: a session of its own.
    proxy->sendMessage("b3", kBobFull, "three", {});
    const auto third = lastMessage(*bob, "b3");
    ASSERT_NE(third, nullptr);
    // Unlike a send to the bare JID, the resource is kept in the address.
    EXPECT_EQ(third->attributeValue("to"), kBobFull);
    EXPECT_NE(threadOf(third), threadOf(first));
    EXPECT_EQ(sessionCount(), 2u);

    // A sender the core has no session for gets one from the stream; a reply
    // to its bare JID goes through it: its thread, its full JID.
    carol->sendXml("<message type='chat' to='" + kAliceFull +
                   "' seq_id='c1'><body>hi alice</body><thread>carol-thread</thread></message>");
    // The reply must not go out before the core has handled carol's message; sent earlier, it
    // would find no session of hers, and with it neither her thread nor her full JID.
    ASSERT_TRUE(until([&] { return messages->chat("c1") != nullptr; }));
    EXPECT_EQ(sessionCount(), 3u);
    proxy->sendMessage("c2", msgtest::jidOf("carol"), "hi carol", {});
    const auto reply = lastMessage(*carol, "c2");
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(threadOf(reply), "carol-thread");
    EXPECT_EQ(reply->attributeValue("to"), msgtest::jidOf("carol", "desk"));
    // Still 3: the bare JID found the session carol's message had made instead of adding one.
    EXPECT_EQ(sessionCount(), 3u);

    // A new login makes a new client and handler: the table starts empty.
    onProxy([&] { proxy->logoutQuietly(); });
    // Only alice logs in again; bob's client stays connected and receives the next message.
    loginAlice();
    EXPECT_EQ(sessionCount(), 0u);
    proxy->sendMessage("b4", kBob, "again", {});
    const auto afterLogin = lastMessage(*bob, "b4");
    ASSERT_NE(afterLogin, nullptr);
    EXPECT_FALSE(threadOf(afterLogin).empty());
    EXPECT_EQ(sessionCount(), 1u);
}

TEST_F(MessageSending, TheReceivedNoticeCarriesItsSubjectAndTheFileNameWithoutPicserver) {
    loginAlice();
    auto bob = loginPeer("bob", "lap");
    proxy->sendReceiveOverNotice("n1", kBob, "report.pdf");
    const auto notice = lastMessage(*bob, "n1");
    ASSERT_NE(notice, nullptr);
    ASSERT_NE(notice->childNamed("subject"), nullptr);
    // A plain chat has no subject element at all; here it marks the message as a notice, and the
    // body holds just the file name.
    EXPECT_EQ(notice->childNamed("subject")->text(), "VUDAZ2008/IM/OFFLINEFILE/RECEIVEOVER");
    EXPECT_EQ(notice->childNamed("body")->text(), "report.pdf");
    EXPECT_FALSE(notice->hasAttributeValue("picserver"));
    EXPECT_EQ(notice->attributeValue("type"), "chat");
}

TEST_F(MessageSending, AnOfflineFileMessageNamesEveryFieldByItsAttributeAndLeavesEmptyOnesOut) {
    loginAlice();
    auto bob = loginPeer("bob", "lap");
    // All nine offline-file fields are set, each to a different value, so two attributes written
    // in each other's place would show.
    TFileMessage full;
    full.id = "f1";
    full.target = kBob;
    full.body = "a file for you";
    full.object = "obj-1";
    full.filetype = "0";
    full.filename = "dir\\report.pdf";
    full.filesize = "1048576";
    full.datalen = "65536";
    full.address = "127.0.0.3:9000";
    full.filedomain = "127.0.0.3";
    full.fileport = "9000";
    full.fileversion = "2";
    // Of the offline-file fields only the name is set; the others stay empty and must not appear
    // as empty attributes.
    TFileMessage sparse;
    sparse.id = "f2";
    sparse.target = kBob;
    sparse.body = "sparse";
    sparse.filename = "x.txt";

    // The expected text is the whole element, so the order of the attributes and the keepdata
    // content are pinned as well.
    const struct {
        const TFileMessage* message;
        const char* offlinefile;
    } rows[] = {
        {&full,
         "<offlinefile object='obj-1' filetype='0' filename='dir\\report.pdf' filesize='1048576' datalen='65536' "
         "address='127.0.0.3:9000' filedomain='127.0.0.3' fileport='9000' fileversion='2'>keepdata</offlinefile>"},
        {&sparse, "<offlinefile filename='x.txt'>keepdata</offlinefile>"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.message->id);
        proxy->sendFileMessage(*row.message);
        const auto got = lastMessage(*bob, row.message->id);
        ASSERT_NE(got, nullptr);
        EXPECT_EQ(got->attributeValue("type"), "chat");
        EXPECT_EQ(got->attributeValue("from"), kAliceFull);
        // These three set the file message apart from a chat, which carries an id, a thread and an
        // event request.
        EXPECT_FALSE(got->hasAttributeValue("id"));
        EXPECT_EQ(got->childNamed("thread"), nullptr);
        EXPECT_EQ(got->childNamed("x"), nullptr);
        EXPECT_EQ(got->childNamed("body")->text(), row.message->body);
        ASSERT_NE(got->childNamed("offlinefile"), nullptr);
        EXPECT_EQ(got->childNamed("offlinefile")->toXml(), row.offlinefile);
    }
}

TEST_F(MessageSending, AbilityQuestionsOfTypeGetAndSetAreBothAnsweredToTheAsker) {
    loginAlice();
    auto bob = loginPeer("bob", "lap");
    for (const char* type : {"get", "set"}) {
        SCOPED_TRACE(type);
        // A separate id per type, ab-get and ab-set, keeps the second round from matching the
        // first round's answer.
        const std::string id = std::string("ab-") + type;
        bob->sendXml("<iq type='" + std::string(type) + "' id='" + id + "' to='" + kAliceFull +
                     "'><query xmlns='netvela:transfile:ability'><ability>query</ability></query></iq>");
        ASSERT_TRUE(until([&] { return !bob->kept("iq", "id='" + id + "'").empty(); }, {bob.get()}));
        const auto answers = bob->kept("iq", "id='" + id + "'");
        ASSERT_EQ(answers.size(), 1u);
        // The question names no sender, yet the answer must reach bob's full JID: the address
        // comes from what the service stamps on the stanza. The question's id is echoed and the
        // two addresses change places.
        EXPECT_EQ(answers[0]->toXml(), "<iq type='result' id='" + id + "' from='" + kAliceFull + "' to='" + kBobFull +
                                           "'><query xmlns='netvela:transfile:ability'>"
                                           "<ability>FILE/MUTIFILE/DIR/OFFLINEFILE</ability></query></iq>");
    }
    // The core's own question.
    proxy->queryTransferAbility(kBob);
    // Read from what the core sent, since the question goes to a resource other than the one bob
    // is logged in with here.
    ASSERT_TRUE(until([&] { return !sentByCore("<ability>query</ability>").empty(); }));
    const auto question = sentByCore("<ability>query</ability>").front();
    EXPECT_EQ(question->attributeValue("type"), "set");
    EXPECT_EQ(question->attributeValue("from"), kAliceFull);
    // The caller gives the bare JID and the core appends the resource itself.
    EXPECT_EQ(question->attributeValue("to"), kBob + "/vudaz2008");
    EXPECT_FALSE(question->attributeValue("id").empty());
}

}  // namespace
