// The table-based message list's model on its own: message and marker
// rows, time rows, the factory hand-off; and the small chat controllers.
#include "app/chat/kxbasemessagelogiccontroller.h"

#include <gtest/gtest.h>

#include <thread>

#include "app/chat/kxsmallchatcontrollers.h"

namespace {

// Runs the message list model without widgets and reads its rows back as short texts, so that one
// comparison checks both content and order. Messages and time rows go in through the two handle
// methods, markers through the insert methods, and a delegate records the ids it is told of. The
// cell tests put a factory behind the list and look at what reaches it. The last test covers the
// shared alert controller and the two unread lists.
class KXListTestDelegate : public KXBaseMessageLogicControllerDelegate {
public:
    void updateContentWithMsg(const KXMessageData& message) override {
        // A message without an id is recorded too, so an unexpected call shows up in the
        // comparison.
        told.push_back(message.msgID().value_or("(none)"));
    }
    std::vector<std::string> told;
};

// Unix seconds as a message time.
KXMessageData kxListTestMessage(const std::string& id, double unixSeconds, const std::string& from = "peer") {
    KXMessageData message;
    message.setMsgID(id);
    message.setFromUsrName(from);
    // Shifts Unix seconds to the reference point of platform::Date: 1000 is stored as -978306200.
    // The time rows carry Unix seconds again, hence T1000 in the expected rows.
    message.setMsgCreateTime(platform::Date{unixSeconds - 978307200.0});
    return message;
}

// Rows as short texts: message ids, "I", "S", "T<seconds>".
std::vector<std::string> kxListTestRows(const KXBaseMessageLogicController& list) {
    std::vector<std::string> rows;
    for (std::uint64_t i = 0; i < list.getMsgListCount(); ++i) {
        // The index stays below the count, so the row is not null; the marker branch dereferences
        // it without a check.
        const KXMessageRow* row = list.getMsgDataWithIndex(static_cast<std::int64_t>(i));
        if (const auto* message = std::get_if<KXMessageData>(row)) {
            // Messages put into a list read by this helper need an id, since the optional is
            // dereferenced unchecked.
            rows.push_back(*message->msgID());
            continue;
        }
        const auto& marker = std::get<platform::Dictionary>(*row);
        // The three tests are not exclusive: a marker holding two of the keys gives two texts,
        // which makes the comparison fail instead of hiding one.
        if (marker.count("Indicator")) rows.push_back("I");
        if (marker.count("SpaceRow")) rows.push_back("S");
        if (KXBaseMessageLogicController::isTimeRow(*row))
            rows.push_back("T" + std::to_string(marker.at("TimeRow").toInteger()));
    }
    return rows;
}

KXBaseMessageLogicController::Services kxListTestServices() {
    KXBaseMessageLogicController::Services services;
    // Differs from the default sender "peer", so a message counts as the user's own only where a
    // test names "me".
    services.currentLoginUserName = [] { return std::string("me"); };
    return services;
}

TEST(BaseMessageLogicController, MarkersGoTopAndEndMessagesBeforeTheSpaceRow) {
    KXBaseMessageLogicController list(kxListTestServices());
    KXListTestDelegate delegate;
    list.setDelegate(&delegate);
    list.insertSapceMsgRow();
    list.handleMsgContentUpdateWithMessageData(kxListTestMessage("a", 1000));
    list.insertIndicator();
    list.handleMsgContentUpdateWithMessageData(kxListTestMessage("b", 1010));
    EXPECT_EQ(kxListTestRows(list), (std::vector<std::string>{"I", "a", "b", "S"}));
    EXPECT_EQ(delegate.told, (std::vector<std::string>{"a", "b"}));

    // A known id (another object holding the same text) replaces its row
    // silently.
    KXMessageData again = kxListTestMessage("a", 1000);
    again.setMsgContent("edited");
    list.handleMsgContentUpdateWithMessageData(again);
    EXPECT_EQ(delegate.told.size(), 2u);
    // Index 1, because the indicator holds index 0.
    EXPECT_EQ(*std::get<KXMessageData>(*list.getMsgDataWithIndex(1)).msgContent(), "edited");
    // The search goes by id alone: this message has another time than the stored one and is still
    // found.
    EXPECT_EQ(list.findMsgIndexWithMessage(kxListTestMessage("b", 0)), 2);
    EXPECT_EQ(list.findMsgIndexWithMessage(kxListTestMessage("zz", 0)), KXBaseMessageLogicController::kNotFound);
    EXPECT_EQ(list.findMsgIndexWithMessage(KXMessageData()), KXBaseMessageLogicController::kNotFound);
    // There are four rows, so 4 is the first index past the end. Both ends of the range give null.
    EXPECT_EQ(list.getMsgDataWithIndex(4), nullptr);
    EXPECT_EQ(list.getMsgDataWithIndex(-1), nullptr);
}

TEST(BaseMessageLogicController, AnEmptyListAppends) {
    KXBaseMessageLogicController list(kxListTestServices());
    list.handleMsgContentUpdateWithMessageData(kxListTestMessage("a", 1000));
    list.handleMsgContentUpdateWithMessageData(kxListTestMessage("b", 1000));
    // The second message goes in front of the last row even when that row is a message, so without
    // a space row "a" stays at the end.
    EXPECT_EQ(kxListTestRows(list), (std::vector<std::string>{"b", "a"}));

    KXBaseMessageLogicController timed(kxListTestServices());
    // With no rows yet and no earlier time set, the time row is written even though the flags ask
    // for the place before the last row.
    timed.handleTimeInsert(kxListTestMessage("a", 5000), false, true, false);
    EXPECT_EQ(kxListTestRows(timed), (std::vector<std::string>{"T5000"}));
}

TEST(BaseMessageLogicController, TimeRowsOnlyMoreThanFiveMinutesApart) {
    struct Case {
        const char* name;
        // The call below takes these three flags in the reverse order. needMinus1 puts the row at
        // the top; otherwise order picks the place before the space row or after it. needUpdate
        // decides only for top rows whether the delegate is told; end rows are told even when it
        // is false.
        bool needMinus1, order, needUpdate;
        double second;
        std::vector<std::string> rows;
        std::vector<std::string> told;
    } cases[] = {
        {"end, 300 s", false, false, false, 1300, {"T1000", "S"}, {"1"}},
        {"end, 301 s", false, false, false, 1301, {"T1000", "S", "T1301"}, {"1", "2"}},
        {"before the space row, 301 s", false, true, false, 1301, {"T1000", "T1301", "S"}, {"1", "2"}},
        {"earlier counts as far apart", false, false, false, 999, {"T1000", "S", "T999"}, {"1", "2"}},
        {"top, 300 s", true, false, false, 1300, {"T1000", "S"}, {"1"}},
        {"top, 301 s, not told", true, false, false, 1301, {"T1301", "T1000", "S"}, {"1"}},
        {"top, 301 s, told", true, false, true, 1301, {"T1301", "T1000", "S"}, {"1", "2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXBaseMessageLogicController list(kxListTestServices());
        KXListTestDelegate delegate;
        list.setDelegate(&delegate);
        list.insertSapceMsgRow();
        // With 1000 here and in the first message, the gap in each case is second minus 1000: 1300
        // gives 300 and no row, 1301 gives 301 and a row.
        list.setLastCreateTime(1000);
        // The first message sets the end anchor and writes its time row.
        list.handleTimeInsert(kxListTestMessage("1", 1000), false, true, false);
        list.handleTimeInsert(kxListTestMessage("2", c.second), c.needUpdate, c.order, c.needMinus1);
        EXPECT_EQ(kxListTestRows(list), c.rows);
        EXPECT_EQ(delegate.told, c.told);
    }
}

TEST(BaseMessageLogicController, SenderIsTheSignedInUser) {
    KXBaseMessageLogicController list(kxListTestServices());
    EXPECT_TRUE(list.isSenderFromMessageData(kxListTestMessage("a", 0, "me"), nullptr));
    EXPECT_FALSE(list.isSenderFromMessageData(kxListTestMessage("a", 0, "peer"), nullptr));
    // A message without a sender name is not taken for the user's own.
    EXPECT_FALSE(list.isSenderFromMessageData(KXMessageData(), nullptr));
}

class KXListTestMaker : public KXMessageNodeViewMaker {
public:
    std::unique_ptr<KXMessageNodeViewBase> makeCellFromMessageData(const KXMessageData&,
                                                                   const std::shared_ptr<KXContactData>&, QWidget*,
                                                                   bool isNeedHeadImg,
                                                                   KXMessageNodeViewDelegate* delegate) override {
        // Keeps what the list passed in, so the test can check it after the call.
        seenDelegate = delegate;
        seenHead = isNeedHeadImg;
        return std::make_unique<KXMessageNodeViewBase>();
    }
    std::unique_ptr<KXMessageNodeViewBase> makeCellFromDataType(std::int32_t type, QWidget*,
                                                                const platform::Dictionary&) override {
        // One type yields a cell and the others null, which shows that the list passes the type on
        // and hands back the factory's answer unchanged.
        return type == 0 ? std::make_unique<KXMessageNodeViewBase>() : nullptr;
    }
    KXMessageNodeViewDelegate* seenDelegate = nullptr;
    bool seenHead = false;
};

TEST(BaseMessageLogicController, CellsComeFromTheFactoryWithTheListAsDelegate) {
    KXBaseMessageLogicController list(kxListTestServices());
    // Without a factory the list answers null.
    EXPECT_EQ(list.makeCell(nullptr, KXMessageData(), nullptr, true), nullptr);
    auto maker = std::make_unique<KXListTestMaker>();
    // Taken before the move, because the list owns the maker afterwards; the pointer is good as
    // long as the list keeps that maker.
    KXListTestMaker* seen = maker.get();
    list.setCellFactory(std::move(maker));
    EXPECT_NE(list.makeCell(nullptr, KXMessageData(), nullptr, true), nullptr);
    EXPECT_EQ(seen->seenDelegate, &list);
    EXPECT_TRUE(seen->seenHead);
    EXPECT_NE(list.makeCellFromDataType(0, nullptr, {}), nullptr);
    EXPECT_EQ(list.makeCellFromDataType(1, nullptr, {}), nullptr);
}

TEST(SmallChatControllers, OneAlertControllerAndWholeUnreadLists) {
    KXMessageAlertController* first = nullptr;
    // The first call may come from either thread, and both must get the same object. The join
    // comes before the comparison, so reading first does not race with the write.
    std::thread other([&] { first = &KXMessageAlertController::sharedAlertController(); });
    KXMessageAlertController* second = &KXMessageAlertController::sharedAlertController();
    other.join();
    EXPECT_EQ(first, second);

    KXUnreadMsgController unread;
    unread.setSessionUnread({platform::Value(std::string("s"))});
    unread.setMailUnread({platform::Value(std::int64_t{1}), platform::Value(std::int64_t{2})});
    // Different sizes show that neither list overwrites the other.
    EXPECT_EQ(unread.sessionUnread().size(), 1u);
    EXPECT_EQ(unread.mailUnread().size(), 2u);
}

}  // namespace
