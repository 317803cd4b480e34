// Lines past the stream's bounds against the fake service: a one-to-one, a
// group and a discussion line, each nested deeper than the stream's parser
// keeps, reach the application as lines dropped for their size, read as the
// whole lines would be (receipted, their ids recorded, their discussion told
// by its first child), with nothing of what they carried but their senders
// and ids; and the stream reads on.
#include <string>
#include <vector>

#include "core/model/chatmessage.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "xmpp/xml/parser.h"

namespace {

using msgtest::cacheDiscussion;
using msgtest::cacheGroup;
using msgtest::kAliceFull;
using msgtest::kBob;
using msgtest::kBobFull;

// Empty elements nested one level deeper than the parser keeps, closed again.
std::string pastTheDepth() {
    std::string xml;
    for (size_t i = 0; i <= xmpp::Parser::kMaxDepth; ++i) xml += "<x>";
    for (size_t i = 0; i <= xmpp::Parser::kMaxDepth; ++i) xml += "</x>";
    return xml;
}

class OversizedLines : public msgtest::LinesFixture {};

TEST_F(OversizedLines, ALineTooDeepIsReceiptedRecordedOnceAndRaisedAsDroppedWhileTheStreamGoesOn) {
    cacheGroup("g1", {"ann", "alice"});
    cacheDiscussion("d1", {"alice", "bob"});
    const std::string deep = pastTheDepth();
    const std::string chat = "<message from='" + kBobFull + "' to='" + kAliceFull +
                             "' type='chat' seq_id='c1' picserver='127.0.0.1:1'>"
                             "<body>7c9e6679-7425-40de-944b-e07fc1f90ae7</body>"
                             "<offlinefile object='f1' filename='a.txt'/>" +
                             deep + "</message>";
    pushAndSettle({
        chat,
        "<message from='g1@" + xmpp::GROUP_SERVICE_DOMAIN + "/Ann::ann' to='" + kAliceFull +
            "' type='groupchat' seq_id='gl1'>" + deep + "<body>hi</body></message>",
        "<message from='" + kBobFull + "' to='" + kAliceFull + "' type='discussion' seq_id='dl1'><guid>d1</guid>" +
            deep + "</message>",
        // The same line again: receipted again, not raised again.
        chat,
    });

    EXPECT_EQ(lines->events, (std::vector<std::string>{"chat:c1", "group:gl1", "discuss:dl1"}));
    std::vector<std::string> receipted;
    for (const auto& receipt : receipts()) receipted.push_back(receipt->attributeValue("seq_id"));
    EXPECT_EQ(receipted, (std::vector<std::string>{"c1", "gl1", "dl1", "c1"}));

    std::vector<std::shared_ptr<ChatMessage>> records;
    for (const auto& record : lines->chats)
        if (record->guid() == "c1") records.push_back(record);
    ASSERT_EQ(records.size(), 1u);
    ASSERT_EQ(lines->lines.size(), 2u);
    records.insert(records.end(), lines->lines.begin(), lines->lines.end());
    for (const auto& record : records) {
        SCOPED_TRACE(record->guid().value_or("<nil>"));
        EXPECT_EQ(record->MessageType(), ChatMessage::kTooLargeKind);
        // The short body and the offered file ahead of the cut are no part
        // of what is shown.
        EXPECT_EQ(record->messagebody(), "");
        EXPECT_TRUE(record->picgids().empty());
        EXPECT_EQ(record->fileObject(), nullptr);
    }
    EXPECT_EQ(records[0]->fromgid(), kBob);
    EXPECT_EQ(records[1]->groupid(), "g1");
    EXPECT_EQ(records[1]->fromgid(), msgtest::jidOf("ann"));
    EXPECT_EQ(records[2]->discussid(), "d1");
    EXPECT_EQ(proxy->state(), ProxyState::Connected);
}

}  // namespace
