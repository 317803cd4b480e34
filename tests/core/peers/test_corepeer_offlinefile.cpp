// A core peer as the colleague of an offline-file exchange: it learns the
// offline-file server from the service's configuration answer, offers a file
// already stored there with the fields a client sends after its upload, and
// hears of files offered to it with every field.
#include "tests/core/peers/corepeertest.h"

namespace {

using corepeertest::CorePeer;
using corepeertest::Json;
using corepeertest::waitFor;
using namespace std::chrono_literals;

class CorePeerOfflineFile : public corepeertest::CorePeerSuite {
protected:
    void SetUp() override {
        CorePeerSuite::SetUp();
        if (HasFatalFailure()) return;
        addAccount("alice", "secret-a");
        addAccount("bob", "secret-b");
        befriend({"alice", "bob"});
    }

    // A server the peer's core takes from the configuration answer (a field
    // of its state): the expected one once it is there, else the last seen.
    static std::string waitServer(CorePeer& peer, const std::string& field, const std::string& expected) {
        std::string seen;
        waitFor([&] { return (seen = peer.command(Json::object().set("cmd", "state"))[field].str()) == expected; }, 10s,
                50ms);
        return seen;
    }
};

TEST_F(CorePeerOfflineFile, AnOfferCarriesTheServerFromTheConfigurationAndEveryField) {
    auto a = startPeer("alice");
    auto b = startPeer("bob");
    ASSERT_TRUE(a->login("alice", "secret-a"));
    ASSERT_TRUE(b->login("bob", "secret-b"));
    const std::string server = service().offlineServer();
    ASSERT_EQ(waitServer(*b, "offline_file_server", server), server);
    EXPECT_EQ(b->command(Json::object().set("cmd", "state"))["offline_file_password"].str(),
              service().offlinePassword());

    // A folder already on the server, offered by its selection id.
    const std::string fid = "9F86D081884C7D659A2FEAA0C55AD015";
    ASSERT_TRUE(service().offlineStore(fid,
                                       "0000000000"
                                       "15"
                                       "00000005"
                                       "Docs\\"));
    const Json reply = b->command(Json::object()
                                      .set("cmd", "offer_file")
                                      .set("to", jidOf("alice"))
                                      .set("fid", fid)
                                      .set("filename", "Docs")
                                      .set("filesize", "0")
                                      .set("datalen", "25")
                                      .set("filetype", "1"));
    ASSERT_TRUE(reply["ok"].boolean()) << reply.dump();
    const Json& sent = reply["message"];
    EXPECT_EQ(sent["address"].str(), server);
    EXPECT_EQ(sent["filedomain"].str(), "127.0.0.1");
    EXPECT_EQ(sent["fileport"].str(), std::to_string(service().offlinePort()));
    EXPECT_EQ(sent["fileversion"].str(), "1");
    EXPECT_EQ(sent["body"].str(), "Docs");

    const auto received = a->waitEvent("OnMessageRecved");
    ASSERT_TRUE(received);
    const Json& message = (*received)["message"];
    EXPECT_EQ(message["guid"].str(), reply["id"].str());
    const Json& file = message["fileObject"];
    ASSERT_TRUE(file.isObject()) << message.dump();
    const std::vector<std::pair<std::string, std::string>> expected = {
        {"filename", "Docs"},   {"fileSize", "0"}, {"fileid", fid}, {"address", server},
        {"filePacksize", "25"}, {"type", "1"},     {"fileVer", "1"}};
    for (const auto& [field, value] : expected) EXPECT_EQ(file[field].str(), value) << field;

    // The offer's fields name what the server holds.
    EXPECT_EQ(service().offlineHeld(file["fileid"].str()), 25);

    // An offer without a file id, or to nobody, is refused.
    EXPECT_FALSE(
        b->command(Json::object().set("cmd", "offer_file").set("to", jidOf("alice")).set("filename", "x"))["ok"]
            .boolean());
    EXPECT_FALSE(
        b->command(
             Json::object().set("cmd", "offer_file").set("fid", fid).set("filename", "x").set("filesize", "1"))["ok"]
            .boolean());
}

TEST_F(CorePeerOfflineFile, WithoutAnOfflineServerAnOfferNeedsAnAddress) {
    // The configuration answer names a head-photo server but no offline-file
    // server: the head-photo server taken in shows the answer has arrived.
    const std::string headPhotos = "127.0.0.1:7";
    control(
        Json::object()
            .set("cmd", "queries")
            .set("offline", false)
            .set("config", Json::array().push(Json::object().set("apptype", "HEAD_PHOTO").set("appurl", headPhotos))));
    auto b = startPeer("bob");
    ASSERT_TRUE(b->login("bob", "secret-b"));
    ASSERT_TRUE(b->commandOk(Json::object().set("cmd", "ping")));
    const Json offer = Json::object()
                           .set("cmd", "offer_file")
                           .set("to", jidOf("alice"))
                           .set("fid", "abc")
                           .set("filename", "a.txt")
                           .set("filesize", "3");
    // The configuration answer came without one: refused until an address is given.
    ASSERT_EQ(waitServer(*b, "head_photo_server", headPhotos), headPhotos);
    EXPECT_EQ(b->command(Json::object().set("cmd", "state"))["offline_file_server"].str(), "");
    EXPECT_FALSE(b->command(offer)["ok"].boolean());
    Json withAddress = offer;
    withAddress.set("address", "127.0.0.1:9");
    const Json reply = b->command(withAddress);
    ASSERT_TRUE(reply["ok"].boolean()) << reply.dump();
    EXPECT_EQ(reply["message"]["fileport"].str(), "9");
    EXPECT_EQ(reply["message"]["datalen"].str(), "3");
    EXPECT_EQ(reply["message"]["filetype"].str(), "0");
}

}  // namespace
