/*
 * Pins the value behaviour of message and session records: what a fresh one reports, that changing
 * a copied session leaves its source alone, and that copied messages point at one body until one
 * of them gets a new text. The second test ends with a table of the setter's argument forms, which
 * keeps absent text and empty text apart.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxsessionitem.h"

TEST(MessageRecords, StartEmptyWithTextsAbsentAndCopyAsValues) {
    KXMessageData message;
    EXPECT_EQ(message.messageType(), KXMessageData::Text);
    EXPECT_EQ(message.msgContent(), std::nullopt);
    EXPECT_EQ(message.msgCreateTime(), std::nullopt);
    EXPECT_FALSE(message.isSendFromSelf());
    EXPECT_EQ(message.attObject(), nullptr);

    KXSessionItem item;
    EXPECT_EQ(item.nickName(), std::nullopt);
    EXPECT_EQ(item.unreadnum(), 0u);
    message.setMsgContent("first");
    item.messageArray().push_back(message);
    // A copy handed to another owner does not share the waiting messages.
    KXSessionItem copy = item;
    copy.messageArray().push_back(message);
    // This writes to the entry that came over with the copy. Had the sessions shared one array,
    // `item` would now hold two messages, the first reading "changed".
    copy.messageArray()[0].setMsgContent("changed");
    ASSERT_EQ(item.messageArray().size(), 1u);
    EXPECT_EQ(item.messageArray()[0].msgContent(), "first");
}

TEST(MessageRecords, CopiesShareTheBodyAndAbsentStaysApartFromEmpty) {
    KXMessageData message;
    message.setMsgContent(std::string(1u << 20, 'b'));
    const char* bytes = message.msgContent()->data();
    // A copy (the session's waiting lines, the chat log's note) holds the
    // same bytes: a long body is not copied with its record.
    KXMessageData copy = message;
    EXPECT_EQ(copy.msgContent()->data(), bytes);
    KXMessageData shared;
    shared.setMsgContent(message.sharedMsgContent());
    EXPECT_EQ(shared.msgContent()->data(), bytes);
    // A new text replaces the shared one only in its own record.
    copy.setMsgContent("other");
    EXPECT_EQ(message.msgContent()->size(), 1u << 20);
    EXPECT_EQ(message.msgContent()->data(), bytes);

    struct Case {
        const char* name;
        std::function<void(KXMessageData&)> set;
        std::optional<std::string> expected;
    };
    const Case cases[] = {
        {"empty text", [](KXMessageData& m) { m.setMsgContent(std::string()); }, std::string()},
        {"absent", [](KXMessageData& m) { m.setMsgContent(std::nullopt); }, std::nullopt},
        {"null shared", [](KXMessageData& m) { m.setMsgContent(KXMessageData::SharedText()); }, std::nullopt},
        {"shared absent",
         [](KXMessageData& m) { m.setMsgContent(std::make_shared<const std::optional<std::string>>()); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXMessageData record;
        // Gives the record a text to lose, so a setter call that did nothing would fail the case.
        record.setMsgContent("before");
        c.set(record);
        EXPECT_EQ(record.msgContent(), c.expected);
        // The shared pointer is null exactly when the text is absent. The last case passes a
        // non-null pointer to an absent text and still expects null back, while empty text expects
        // a non-null one.
        EXPECT_EQ(record.sharedMsgContent() != nullptr, c.expected.has_value());
    }
}
