#include <gtest/gtest.h>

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
    copy.messageArray()[0].setMsgContent("changed");
    ASSERT_EQ(item.messageArray().size(), 1u);
    EXPECT_EQ(item.messageArray()[0].msgContent(), "first");
}
