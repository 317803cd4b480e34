// The session list's decisions on real session and chat-history stores: message
// intake, loading, selection, the unread total, removal, tips and the
// notifications it follows. The model is checked by QAbstractItemModelTester
// through every test.
#include <QSignalSpy>

#include <chrono>
#include <filesystem>
#include <limits>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxtext.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxmessagepage.h"
#include "core/model/basenode.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "tests/app/main/test_kxsessionlisttestsupport.h"

namespace {

using kxsessiontest::message;
using kxsessiontest::PostedNotes;
using kxsessiontest::SessionListTest;

TEST_F(SessionListTest, MessagesCreateRowsOnTopRaiseThemAndCountAndStoreEach) {
    QSignalSpy inserts(controller.get(), &QAbstractItemModel::rowsInserted);
    QSignalSpy moves(controller.get(), &QAbstractItemModel::rowsMoved);
    QSignalSpy resets(controller.get(), &QAbstractItemModel::modelReset);

    controller->addMessageToArray(message("a#corp", 0, "one", 100));
    controller->addMessageToArray(message("b#corp", 0, "two", 200));
    controller->addMessageToArray(message("c#corp", 0, "three", 300));
    EXPECT_EQ(rows(), (std::vector<std::string>{"c#corp", "b#corp", "a#corp"}));
    controller->addMessageToArray(message("a#corp", 0, "four", 400));

    EXPECT_EQ(rows(), (std::vector<std::string>{"a#corp", "c#corp", "b#corp"}));
    EXPECT_EQ(inserts.count(), 3);
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(resets.count(), 0);
    EXPECT_EQ(unread("a#corp"), 2u);
    EXPECT_EQ(controller->allunreadCount(), 4);
    // Named by the contact record, presence from it.
    EXPECT_EQ(controller->data(controller->index(0), KXSessionListController::NameRole).toString(), "Alice");
    EXPECT_EQ(controller->data(controller->index(2), KXSessionListController::PresenceRole).toLongLong(), 6);

    loop.runPending();
    ASSERT_FALSE(delegate.totals.empty());
    EXPECT_EQ(delegate.totals.back(), 4);
    auto rowsStored = stored();
    ASSERT_EQ(rowsStored.count("a#corp"), 1u);
    EXPECT_EQ(rowsStored["a#corp"].unreadmsg, 2);
    EXPECT_EQ(rowsStored["a#corp"].content, "four");
    EXPECT_EQ(rowsStored["a#corp"].name, "Alice");
    EXPECT_EQ(rowsStored["b#corp"].unreadmsg, 1);
}

TEST_F(SessionListTest, LastMessageTextsByKindPicturesAndEmptyText) {
    struct Case {
        const char* name;
        std::string jid;
        std::uint64_t chatType;
        std::string text;
        std::vector<std::string> pictures;
        std::string expected;
    };
    const std::string picture = kxText("[picture]");
    const std::vector<Case> cases = {
        {"one-to-one: the text alone", "a#corp", 0, "hi", {}, "hi"},
        {"group: sender, colon, text", "g1", 2, "hi", {}, "A:hi"},
        {"discussion: sender, colon, text", "d1", 1, "hi", {}, "A:hi"},
        {"picture ids become the picture text",
         "b#corp",
         0,
         "see pic-1 and pic-2",
         {"pic-1", "pic-2"},
         "see " + picture + " and " + picture},
        {"a picture alone in a group", "g1", 2, "pic-9", {"pic-9"}, "A:" + picture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KXMessageData m = message(c.jid, c.chatType, c.text);
        m.setPiclist(c.pictures);
        controller->addMessageToArray(m);
        EXPECT_EQ(controller->sessionWithJID(c.jid)->lastMessage().value_or("<none>"), c.expected);
        EXPECT_EQ(controller->data(controller->index(0), KXSessionListController::LastMessageRole).toString(),
                  QString::fromStdString(c.expected));
    }

    // An empty text keeps the last message and takes the new time.
    controller->addMessageToArray(message("a#corp", 0, "", 5000));
    auto a = controller->sessionWithJID("a#corp");
    EXPECT_EQ(a->lastMessage().value_or(""), "hi");
    EXPECT_EQ(a->lastMsgdate()->secondsSinceReference, 5000);
    EXPECT_EQ(controller->data(controller->index(0), KXSessionListController::TimeRole).toString().toStdString(),
              KXSessionListController::stringFromDate(platform::Date{5000}));
    // A row read from a store written before texts were cut may hold a
    // whole long body or name: the list shows their fronts only.
    a->setLastMessage(std::string(1u << 20, 'x'));
    a->setNickName(std::string(1u << 20, 'n'));
    const QModelIndex row =
        controller->index(int(std::find(controller->sessionIDList().begin(), controller->sessionIDList().end(), a) -
                              controller->sessionIDList().begin()));
    EXPECT_EQ(controller->data(row, KXSessionListController::LastMessageRole).toString(), QString(512, 'x'));
    EXPECT_EQ(controller->data(row, KXSessionListController::NameRole).toString(), QString(512, 'n'));
    // Groups and discussions ask the core for their details.
    EXPECT_NE(std::find(core->calls.begin(), core->calls.end(), "requestGroupConfig g1"), core->calls.end());
    EXPECT_NE(std::find(core->calls.begin(), core->calls.end(), "requestDiscussDetail d1"), core->calls.end());
}

TEST_F(SessionListTest, TimeOfDayIsHoursAndMinutes) {
    const std::string text = KXSessionListController::stringFromDate(platform::Date{86400.0 * 365});
    ASSERT_EQ(text.size(), 5u);
    EXPECT_EQ(text[2], ':');
}

TEST_F(SessionListTest, MessageForTheSelectedSessionGoesToTheChatViewUncounted) {
    controller->addMessageToArray(message("a#corp", 0, "one"));
    controller->addMessageToArray(message("b#corp", 0, "two"));
    controller->tableSelectionDidChange(1);  // a#corp
    ASSERT_EQ(delegate.selections, (std::vector<std::string>{"a#corp"}));
    EXPECT_EQ(unread("a#corp"), 0u);

    PostedNotes notes({"kHandleNewMessage"});
    const KXMessageData three = message("a#corp", 0, "three");
    controller->addMessageToArray(three);
    ASSERT_EQ(notes.notes.size(), 1u);
    const KXNewChatMessage* notice = platform::noticeOf<KXNewChatMessage>(notes.notes[0]);
    ASSERT_TRUE(notice);
    EXPECT_EQ(notice->message.msgContent().value_or(""), "three");
    // The chat log is handed the body's own bytes, not a copy.
    EXPECT_EQ(notice->message.msgContent()->data(), three.msgContent()->data());
    EXPECT_EQ(rows().front(), "a#corp");
    EXPECT_EQ(unread("a#corp"), 0u);
    // The selection followed the row to the top.
    EXPECT_EQ(controller->selectedRow(), 0);
}

TEST_F(SessionListTest, SelectingClearsTheCountTellsTheDelegateAndStoresZero) {
    for (int i = 0; i < 5; ++i) controller->addMessageToArray(message("a#corp", 0, "m" + std::to_string(i)));
    controller->addMessageToArray(message("b#corp", 0, "other"));
    loop.runPending();
    EXPECT_EQ(delegate.totals.back(), 6);

    QSignalSpy changed(controller.get(), &QAbstractItemModel::dataChanged);
    controller->tableSelectionDidChange(controller->indexWithJID("a#corp"));
    EXPECT_EQ(delegate.selections, (std::vector<std::string>{"a#corp"}));
    EXPECT_EQ(unread("a#corp"), 0u);
    EXPECT_EQ(changed.count(), 1);
    loop.runPending();
    EXPECT_EQ(delegate.totals.back(), 1);
    EXPECT_EQ(stored()["a#corp"].unreadmsg, 0);

    // The same session again tells nobody.
    controller->tableSelectionDidChange(controller->indexWithJID("a#corp"));
    EXPECT_EQ(delegate.selections.size(), 1u);
    // No row: the delegate hears of none.
    controller->tableSelectionDidChange(-1);
    EXPECT_EQ(delegate.selections.back(), "<none>");
    EXPECT_EQ(controller->selectedSessionID(), nullptr);
}

TEST_F(SessionListTest, ADelegateThatTakesNoSelectionLeavesCountsAndStoreAlone) {
    delegate.responds = false;
    controller->addMessageToArray(message("a#corp", 0, "one"));
    controller->tableSelectionDidChange(0);
    EXPECT_TRUE(delegate.selections.empty());
    EXPECT_EQ(unread("a#corp"), 1u);
    EXPECT_EQ(stored()["a#corp"].unreadmsg, 1);
}

TEST_F(SessionListTest, LoadingShowsNamedSessionsTotalsThemAndDropsTheNameless) {
    // Listed in the order their last messages were stored, the latest first.
    storeSession("ghost#corp", 0, 4, 50);  // no contact record
    storeSession("c#corp", 0, 7, 100);
    storeSession("g1", 2, 0, 200);
    storeSession("a#corp", 0, 2, 300);
    receiveInHistory(message("a#corp", 0, "older text", 10));

    QSignalSpy resets(controller.get(), &QAbstractItemModel::modelReset);
    std::vector<KXSessionItem> loaded = sessionService->loadSessionList();
    EXPECT_EQ(resets.count(), 1);  // the service's notification reached the list

    EXPECT_EQ(rows(), (std::vector<std::string>{"a#corp", "g1", "c#corp"}));
    EXPECT_EQ(controller->allunreadCount(), 9);
    EXPECT_EQ(controller->selectedRow(), -1);
    loop.runPending();
    ASSERT_FALSE(delegate.totals.empty());
    EXPECT_EQ(delegate.totals.back(), 9);
    EXPECT_EQ(stored().count("ghost#corp"), 0u);
    // Names and presence from the records; groups are always present.
    EXPECT_EQ(controller->sessionWithJID("a#corp")->nickName().value_or(""), "Alice");
    EXPECT_EQ(controller->sessionWithJID("g1")->status(), 1);
    EXPECT_EQ(controller->sessionWithJID("c#corp")->status(), 3);
    // The first history page is at hand for the chat view.
    ASSERT_EQ(controller->sessionWithJID("a#corp")->messageArray().size(), 1u);
    EXPECT_NE(std::find(core->calls.begin(), core->calls.end(), "requestGroupConfig g1"), core->calls.end());
}

TEST_F(SessionListTest, ASessionOpenedWithoutALastMessageShowsNoTimeAfterALoad) {
    controller->displaySessionWithJID("g1", std::nullopt, true, 2, nullptr);
    controller->addMessageToArray(message("a#corp", 0, "hello", 600));
    const auto time = [this](const std::string& jid) {
        return controller->data(controller->index(controller->indexWithJID(jid)), KXSessionListController::TimeRole)
            .toString();
    };
    EXPECT_EQ(time("g1"), QString());
    EXPECT_FALSE(stored()["g1"].date);

    // As after a restart: the rows come back from the store.
    makeController();
    sessionService->loadSessionList();
    ASSERT_EQ(rows(), (std::vector<std::string>{"a#corp", "g1"}));
    EXPECT_EQ(time("g1"), QString());
    EXPECT_EQ(time("a#corp"), QString::fromStdString(KXSessionListController::stringFromDate(platform::Date{600})));
}

TEST_F(SessionListTest, RowsCountedBeforeTheLoadAreListedWithTheirTypeNameAndCount) {
    // What the main window stores for each line delivered before its window
    // has loaded: four to a group, two to a discussion, one from a person.
    const std::vector<KXMessageData> lines = {message("g1", 2, "g", 101),    message("g1", 2, "g", 102),
                                              message("g1", 2, "g", 103),    message("g1", 2, "g", 104),
                                              message("d1", 1, "d", 105),    message("d1", 1, "d", 106),
                                              message("a#corp", 0, "a", 107)};
    for (const KXMessageData& line : lines)
        sessionService->updateSessionWithJID(line.jid().value_or(""), line.chatType(), "text", *line.msgCreateTime(),
                                             controller->sessionNameForMessage(line));
    sessionService->loadSessionList();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a#corp", "d1", "g1"}));
    EXPECT_EQ(unread("g1"), 4u);
    EXPECT_EQ(unread("d1"), 2u);
    EXPECT_EQ(unread("a#corp"), 1u);
    EXPECT_EQ(controller->sessionWithJID("g1")->chatType(), 2u);
    EXPECT_EQ(controller->sessionWithJID("d1")->chatType(), 1u);
    EXPECT_EQ(stored()["g1"].name, "Group One");
    EXPECT_EQ(stored()["d1"].name, "Discussion One");
    EXPECT_EQ(stored()["a#corp"].name, "Alice");
    loop.runPending();
    ASSERT_FALSE(delegate.totals.empty());
    EXPECT_EQ(delegate.totals.back(), 7);

    // A person the directory does not know keeps the sender's name.
    EXPECT_EQ(controller->sessionNameForMessage(message("z#corp", 0, "x", 1, "Zed")), "Zed");
    EXPECT_EQ(controller->sessionNameForMessage(message("g9", 2, "x", 1, "Zed")), "");
}

TEST_F(SessionListTest, ASecondLoadReplacesRowsAndDictionaryAndTheTotalIsStillTheSum) {
    storeSession("a#corp", 0, 2, 300);
    storeSession("b#corp", 0, 3, 200);
    sessionService->loadSessionList();
    controller->addMessageToArray(message("c#corp", 0, "new"));
    sessionService->loadSessionList();

    EXPECT_EQ(controller->sessionIDList().size(), controller->sessionsDic().size());
    for (const auto& session : controller->sessionIDList())
        EXPECT_EQ(controller->sessionsDic().at(session->jid().value_or("")), session);
    // c#corp was stored with 1 unread by its message.
    EXPECT_EQ(controller->allunreadCount(), 6);
    loop.runPending();
    EXPECT_EQ(delegate.totals.back(), 6);

    // Removing a session absent from the rows never lowers the total.
    controller->removeSessionWithJID("nobody#corp");
    loop.runPending();
    EXPECT_EQ(delegate.totals.back(), 6);
}

TEST_F(SessionListTest, TheTotalIsTheSumOfTheRowsThroughAnySequence) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->addMessageToArray(message("a#corp", 0, "2"));
    controller->addMessageToArray(message("b#corp", 0, "3"));
    controller->addTipsMessage("tip", "c#corp", 0);
    controller->tableSelectionDidChange(controller->indexWithJID("a#corp"));
    controller->removeSessionWithJID("b#corp");
    controller->removeSessionWithJID("b#corp");
    controller->tableSelectionDidChange(controller->indexWithJID("c#corp"));
    controller->addMessageToArray(message("a#corp", 0, "4"));
    loop.runPending();

    std::int64_t sum = 0;
    for (const auto& session : controller->sessionIDList()) sum += static_cast<std::int64_t>(session->unreadnum());
    EXPECT_EQ(controller->allunreadCount(), sum);
    EXPECT_EQ(sum, 1);
    for (std::int64_t total : delegate.totals) EXPECT_GE(total, 0);
    EXPECT_EQ(delegate.totals.back(), 1);
}

TEST_F(SessionListTest, OneReportPerTurnCarriesTheTotalOfThatMoment) {
    QSignalSpy reports(controller.get(), &KXSessionListController::unreadTotalChanged);
    for (int i = 0; i < 100; ++i)
        controller->addMessageToArray(message("p" + std::to_string(i % 10) + "#corp", 0, "x"));
    EXPECT_TRUE(delegate.totals.empty());  // never in the middle of the intake
    loop.runPending();
    EXPECT_EQ(delegate.totals, (std::vector<std::int64_t>{100}));
    ASSERT_EQ(reports.count(), 1);
    EXPECT_EQ(reports.at(0).at(0).toLongLong(), 100);

    controller->tableSelectionDidChange(0);
    controller->addMessageToArray(message("p1#corp", 0, "y"));
    loop.runPending();
    EXPECT_EQ(delegate.totals.back(), 91);
    EXPECT_EQ(reports.count(), 2);
    // Nothing changed, nothing reported.
    controller->addMessageToArray(message(controller->selectedSessionID()->jid().value_or(""), 0, "to the open chat"));
    loop.runPending();
    EXPECT_EQ(reports.count(), 2);
}

TEST_F(SessionListTest, HostileStoredCountsNeverGiveANegativeTotal) {
    const std::int64_t huge = std::numeric_limits<std::int64_t>::max();
    storeSession("a#corp", 0, huge, 300);
    storeSession("b#corp", 0, huge, 200);
    storeSession("c#corp", 0, -3, 100);
    sessionService->loadSessionList();
    EXPECT_EQ(unread("c#corp"), 0u);
    EXPECT_EQ(controller->allunreadCount(), huge);
    controller->addMessageToArray(message("c#corp", 0, "one more"));
    EXPECT_EQ(controller->allunreadCount(), huge);
    loop.runPending();
    for (std::int64_t total : delegate.totals) EXPECT_GE(total, 0);
    EXPECT_EQ(controller->data(controller->index(1), KXSessionListController::UnreadRole).toULongLong(),
              static_cast<qulonglong>(huge));
    // Selecting one brings the total back to the other's count.
    controller->tableSelectionDidChange(controller->indexWithJID("a#corp"));
    EXPECT_EQ(controller->allunreadCount(), huge);
    controller->tableSelectionDidChange(controller->indexWithJID("b#corp"));
    EXPECT_EQ(controller->allunreadCount(), 1);
}

TEST_F(SessionListTest, BadgeTextShowsUpToNinetyNineThenNinetyNinePlus) {
    const std::vector<std::pair<std::uint64_t, std::string>> cases = {{0, ""},      {1, "1"},      {99, "99"},
                                                                      {100, "99+"}, {5000, "99+"}, {UINT64_MAX, "99+"}};
    for (const auto& [count, text] : cases) {
        SCOPED_TRACE(count);
        EXPECT_EQ(KXSessionListController::badgeText(count), text);
    }
}

TEST_F(SessionListTest, RemovalByJidReopensTheNextRowOnlyOnTheSessionOrChatSide) {
    struct Case {
        std::int64_t statusType;
        std::string removed;
        std::string expectedSelection;
    };
    const std::vector<Case> cases = {
        {1, "b#corp", "a#corp"},  // the former third row takes the place
        {3, "a#corp", "b#corp"},  // the last row removed: the new last row
        {2, "b#corp", "<none>"},
        {6, "c#corp", "<none>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.statusType);
        makeController();
        delegate = kxsessiontest::RecordingDelegate();
        controller->setDelegate(&delegate);
        delegate.statusType = c.statusType;
        controller->addMessageToArray(message("a#corp", 0, "1"));
        controller->addMessageToArray(message("b#corp", 0, "2"));
        controller->addMessageToArray(message("c#corp", 0, "3"));
        controller->tableSelectionDidChange(0);
        delegate.selections.clear();

        controller->removeSessionWithJID(c.removed);
        EXPECT_EQ(controller->indexWithJID(c.removed), -1);
        EXPECT_EQ(controller->sessionsDic().count(c.removed), 0u);
        ASSERT_FALSE(delegate.selections.empty());
        EXPECT_EQ(delegate.selections.back(), c.expectedSelection);
        if (c.expectedSelection != "<none>") {
            EXPECT_EQ(unread(c.expectedSelection), 0u);
        }
        EXPECT_EQ(stored().count(c.removed), 0u);
    }
}

TEST_F(SessionListTest, RemovingTheOnlyRowLeavesNoSelection) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->tableSelectionDidChange(0);
    controller->removeSessionWithJID("a#corp");
    EXPECT_EQ(controller->rowCount(), 0);
    EXPECT_EQ(delegate.selections.back(), "<none>");
    EXPECT_EQ(controller->selectedRow(), -1);
}

TEST_F(SessionListTest, ASessionNobodyOpensKeepsItsNewestMessagesAndTheHistoryPagesTheRest) {
    // A group talking all day in a session that is never shown: it keeps a
    // bounded number of its newest messages for its log, and the pages
    // scrolled up later bring every other record once, none skipped.
    constexpr int kEarlier = 20, kReceived = 1200;
    for (int n = 0; n < kEarlier; ++n) receiveInHistory(message("g1", 2, "e" + std::to_string(n), 10 + n));
    std::size_t most = 0;
    for (int n = 0; n < kReceived; ++n) {
        const auto m = message("g1", 2, "n" + std::to_string(n), 100 + n);
        receiveInHistory(m);
        controller->addMessageToArray(m);
        // The first page (the newest 15, this line among them) comes on a
        // later turn.
        if (n == 0) {
            ASSERT_TRUE(loop.runUntil([&] { return !controller->sessionWithJID("g1")->messageArray().empty(); }));
        }
        most = std::max(most, controller->sessionWithJID("g1")->messageArray().size());
    }
    const auto& pending = controller->sessionWithJID("g1")->messageArray();
    EXPECT_LE(most, 500u);
    ASSERT_GE(pending.size(), 400u);
    const int firstKept = kReceived - int(pending.size());
    for (std::size_t i = 0; i < pending.size(); ++i)
        ASSERT_EQ(pending[i].msgContent().value_or(""), "n" + std::to_string(firstKept + int(i)));
    EXPECT_EQ(unread("g1"), std::uint64_t(kReceived));

    std::vector<std::string> paged;
    for (auto page = messageService->loadGroupHistoryMessageWithJid("g1", 15); !page.empty();
         page = messageService->loadGroupHistoryMessageWithJid("g1", 15)) {
        // Each page oldest first, each older than the one before.
        for (auto it = page.rbegin(); it != page.rend(); ++it) paged.push_back(it->msgContent().value_or(""));
    }
    std::vector<std::string> expected;
    for (int n = firstKept - 1; n >= 0; --n) expected.push_back("n" + std::to_string(n));
    for (int n = kEarlier - 1; n >= 0; --n) expected.push_back("e" + std::to_string(n));
    EXPECT_EQ(paged, expected);
}

TEST_F(SessionListTest, AFirstPageIsNotWaitedForAndGoesBeforeTheLinesThatCameMeanwhile) {
    // A conversation's first line (of 10 MB, say) asks for its history page
    // without waiting for the write and the read: the page comes on a later
    // turn, with that line in it, before the lines that came since; a
    // flood meanwhile is kept whole until then, and the history pages the
    // rest back once each.
    for (int n = 0; n < 3; ++n) receiveInHistory(message("a#corp", 0, "e" + std::to_string(n), 10 + n));
    const auto first = message("a#corp", 0, "first", 100);
    receiveInHistory(first);
    controller->addMessageToArray(first);
    auto a = controller->sessionWithJID("a#corp");
    ASSERT_TRUE(a);
    EXPECT_TRUE(a->messageArray().empty()) << "the page was waited for";
    constexpr int kMeanwhile = 700;
    for (int n = 0; n < kMeanwhile; ++n) {
        const auto m = message("a#corp", 0, "m" + std::to_string(n), 200 + n);
        receiveInHistory(m);
        controller->addMessageToArray(m);
    }
    EXPECT_EQ(a->messageArray().size(), std::size_t(kMeanwhile)) << "trimmed before the page came";
    ASSERT_TRUE(loop.runUntil([&] { return a->messageArray().size() != std::size_t(kMeanwhile); }));
    const auto& pending = a->messageArray();
    ASSERT_EQ(pending.size(), 400u);
    for (std::size_t i = 0; i < pending.size(); ++i)
        ASSERT_EQ(pending[i].msgContent().value_or(""), "m" + std::to_string(kMeanwhile - 400 + int(i)));
    std::vector<std::string> paged;
    for (auto page = messageService->loadHistoryMessageWithJid("a#corp", 15); !page.empty();
         page = messageService->loadHistoryMessageWithJid("a#corp", 15))
        for (auto it = page.rbegin(); it != page.rend(); ++it) paged.push_back(it->msgContent().value_or(""));
    std::vector<std::string> expected;
    for (int n = kMeanwhile - 401; n >= 0; --n) expected.push_back("m" + std::to_string(n));
    for (const char* older : {"first", "e2", "e1", "e0"}) expected.push_back(older);
    EXPECT_EQ(paged, expected);
}

TEST_F(SessionListTest, AFirstPageThatComesOnceTheSessionIsShownGoesAboveItsLog) {
    receiveInHistory(message("b#corp", 0, "older", 10));
    const auto first = message("b#corp", 0, "first", 100);
    receiveInHistory(first);
    controller->addMessageToArray(first);
    controller->tableSelectionDidChange(controller->indexWithJID("b#corp"));
    ASSERT_TRUE(delegate.lastSelected);
    // The chat pane takes what waits (nothing yet) into its log.
    delegate.lastSelected->messageArray().clear();
    PostedNotes notes({std::string(KXReloadMessageView::kName)});
    ASSERT_TRUE(loop.runUntil([&] { return !notes.notes.empty(); }));
    const KXReloadMessageView* reload = platform::noticeOf<KXReloadMessageView>(notes.notes.front());
    ASSERT_TRUE(reload);
    EXPECT_EQ(reload->jid, "b#corp");
    const auto& pending = controller->sessionWithJID("b#corp")->messageArray();
    ASSERT_EQ(pending.size(), 2u);
    EXPECT_EQ(pending[0].msgContent().value_or(""), "older");
    EXPECT_EQ(pending[1].msgContent().value_or(""), "first");

    // A session removed before its page comes takes none: the one made
    // anew gets its own page (the pages come in the order they were asked
    // for).
    const auto gone = message("c#corp", 0, "gone", 200), anew = message("c#corp", 0, "anew", 300);
    receiveInHistory(gone);
    controller->addMessageToArray(gone);
    controller->removeSessionWithJID("c#corp");
    receiveInHistory(anew);
    controller->addMessageToArray(anew);
    auto c = controller->sessionWithJID("c#corp");
    ASSERT_TRUE(loop.runUntil([&] { return !c->messageArray().empty(); }));
    ASSERT_EQ(c->messageArray().size(), 2u);
    EXPECT_EQ(c->messageArray()[0].msgContent().value_or(""), "gone");
    EXPECT_EQ(c->messageArray()[1].msgContent().value_or(""), "anew");
}

TEST_F(SessionListTest, OpeningAChatCreatesOrRaisesAndSelectsWithHistoryAtHand) {
    receiveInHistory(message("b#corp", 0, "earlier", 10));
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->displaySessionWithJID("b#corp", std::string("Bob from card"), true, 0, nullptr);
    EXPECT_EQ(rows().front(), "b#corp");
    EXPECT_EQ(controller->selectedRow(), 0);
    ASSERT_EQ(delegate.selections, (std::vector<std::string>{"b#corp"}));
    ASSERT_TRUE(delegate.lastSelected);
    ASSERT_EQ(delegate.lastSelected->messageArray().size(), 1u);
    EXPECT_EQ(delegate.lastSelected->messageArray()[0].msgContent().value_or(""), "earlier");
    // The record's nick wins over the name given.
    EXPECT_EQ(delegate.lastSelected->nickName().value_or(""), "Bob");

    // An existing row below the top is raised and selected again.
    QSignalSpy moves(controller.get(), &QAbstractItemModel::rowsMoved);
    controller->displaySessionWithJID("a#corp", std::nullopt, true, 0, nullptr);
    EXPECT_EQ(rows().front(), "a#corp");
    EXPECT_EQ(moves.count(), 1);
    EXPECT_EQ(delegate.selections.back(), "a#corp");
    EXPECT_EQ(unread("a#corp"), 0u);
    // Without the flag nothing is selected anew.
    controller->displaySessionWithJID("b#corp", std::nullopt, false, 0, nullptr);
    EXPECT_EQ(delegate.selections.back(), "a#corp");
    EXPECT_EQ(controller->selectedRow(), 1);
}

TEST_F(SessionListTest, TipsGoToTheChatViewOrAreKeptAndCountedWithoutMovingTheRow) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->addMessageToArray(message("b#corp", 0, "2"));
    controller->tableSelectionDidChange(0);  // b#corp

    PostedNotes notes({"kHandleNewTips"});
    controller->addTipsMessage("file sent", "b#corp", 0);
    ASSERT_EQ(notes.notes.size(), 1u);
    ASSERT_TRUE(platform::noticeOf<KXNewChatTip>(notes.notes[0]));
    EXPECT_EQ(platform::noticeOf<KXNewChatTip>(notes.notes[0])->text, "file sent");
    EXPECT_EQ(unread("b#corp"), 0u);

    controller->addTipsMessage("file received", "a#corp", 0);
    EXPECT_EQ(rows(), (std::vector<std::string>{"b#corp", "a#corp"}));
    EXPECT_EQ(unread("a#corp"), 2u);
    ASSERT_EQ(controller->sessionWithJID("a#corp")->tipsMessage().size(), 1u);

    // New sessions: named by the record, else empty.
    controller->addTipsMessage("t", "c#corp", 0);
    controller->addTipsMessage("t", "unknown#corp", 0);
    EXPECT_EQ(rows().front(), "unknown#corp");
    EXPECT_EQ(controller->sessionWithJID("c#corp")->nickName().value_or("<none>"), "Carol");
    EXPECT_EQ(controller->sessionWithJID("unknown#corp")->nickName().value_or("<none>"), "");
    EXPECT_EQ(unread("unknown#corp"), 1u);
}

TEST_F(SessionListTest, NotificationsUpdateTheirSessionOnlyAndIgnoreUnknownIds) {
    auto& centre = platform::NotificationCenter::defaultCenter();
    controller->addMessageToArray(message("a#corp", 0, "1"));
    controller->addMessageToArray(message("g1", 2, "2"));
    controller->addMessageToArray(message("d1", 1, "3"));

    // Presence: status, name and signature from the node, one row changed.
    auto node = BaseNode::initLeaf();
    node->setJid("a#corp");
    node->setPresence(4);
    node->setShowname("Alice\rNew");
    node->setSignature("away");
    QSignalSpy changed(controller.get(), &QAbstractItemModel::dataChanged);
    platform::post(centre, KXNodePresenceDidChange{node});
    EXPECT_EQ(changed.count(), 1);
    const QModelIndex a = controller->index(controller->indexWithJID("a#corp"));
    EXPECT_EQ(a.data(KXSessionListController::PresenceRole).toLongLong(), 4);
    EXPECT_EQ(a.data(KXSessionListController::NameRole).toString(), "AliceNew");
    auto stranger = BaseNode::initLeaf();
    stranger->setJid("x#corp");
    platform::post(centre, KXNodePresenceDidChange{stranger});
    EXPECT_EQ(changed.count(), 1);

    // Group details reach the session.
    auto group = GroupNode::init();
    group->setGroupid("g1");
    platform::post(centre, KXGroupMembersDidArrive{group});
    EXPECT_EQ(controller->sessionWithJID("g1")->detilNode(), group);

    // A head image that is not there sets none (no stand-in chosen here).
    controller->sessionWithJID("a#corp")->setHeadImage(QImage(4, 4, QImage::Format_ARGB32));
    platform::post(centre, KXHeadPicDidDownload{"a#corp"});
    EXPECT_TRUE(controller->sessionWithJID("a#corp")->headImage().isNull());

    // A head image written for an account name reaches the session of its JID.
    const std::string eve = KXHeadImageHelper::normalizedId("eve@corp");
    directory[eve] = {"Eve", 1};
    controller->addMessageToArray(message(eve, 0, "hello"));
    const std::optional<std::string> file = KXHeadImageHelper::localHeadImagePath(eve, 1);
    ASSERT_TRUE(file);
    std::filesystem::create_directories(std::filesystem::path(*file).parent_path());
    QImage picture(48, 48, QImage::Format_ARGB32);
    picture.fill(Qt::darkCyan);
    ASSERT_TRUE(picture.save(QString::fromStdString(*file), "PNG"));
    platform::post(centre, KXHeadPicDidDownload{"eve@corp"});
    // Decoded off the main thread, it comes with a notice of its own.
    ASSERT_TRUE(KXHeadImageHelper::waitForDecodes(std::chrono::seconds(10)));
    loop.runPending();
    EXPECT_EQ(controller->sessionWithJID(eve)->headImage().size(), QSize(48, 48));
    controller->removeSessionWithJID(eve);

    // Quits remove on the next turn; an empty id is ignored.
    platform::post(centre, KXGroupDidQuit{"g1"});
    platform::post(centre, KXDiscussDidQuit{"d1"});
    platform::post(centre, KXGroupDidQuit{""});
    EXPECT_EQ(controller->rowCount(), 3);
    loop.runPending();
    EXPECT_EQ(rows(), (std::vector<std::string>{"a#corp"}));

    // A refresh renames from the record.
    directory["a#corp"].nick = "Alice Renamed";
    platform::post(centre, KXGroupItemNeedReflush{"a#corp"});
    EXPECT_EQ(controller->sessionWithJID("a#corp")->nickName().value_or(""), "Alice Renamed");
}

TEST_F(SessionListTest, ReceivedHistoryFillsOnlyAnEmptyLoadedCache) {
    controller->addMessageToArray(message("a#corp", 0, "1"));  // cache: the (empty) page plus nothing
    auto a = controller->sessionWithJID("a#corp");
    a->messageArray().clear();
    std::vector<KXMessageData> page = {message("a#corp", 0, "p1"), message("a#corp", 0, "p2")};
    platform::post(platform::NotificationCenter::defaultCenter(),
                   KXHistoryPageDidLoad{"a#corp", std::make_shared<KXMessagePage>(page)});
    ASSERT_EQ(a->messageArray().size(), 2u);
    platform::post(platform::NotificationCenter::defaultCenter(),
                   KXHistoryPageDidLoad{"a#corp", std::make_shared<KXMessagePage>(page)});
    EXPECT_EQ(a->messageArray().size(), 2u);
}

TEST_F(SessionListTest, AHeldLineGoesBelowTheRowsTheStreamBroughtLiveLinesToAndInAmongTheWaitingLines) {
    // Each line as the main window takes it: stored first (which tells a
    // held line the first line of its stream in its conversation), then
    // listed.
    int next = 0;
    const auto take = [&](const std::string& jid, const std::string& text, double date, std::uint64_t stream,
                          bool held) {
        KXMessageData m = message(jid, 0, text, date);
        m.setMsgID("id" + std::to_string(++next));
        m.setStream(stream);
        m.setIsOffline(held);
        messageService->reviceMessage(m);
        controller->addMessageToArray(m);
    };
    const auto waiting = [&](const std::string& jid) {
        std::vector<std::string> texts;
        for (const auto& m : controller->sessionWithJID(jid)->messageArray()) texts.push_back(*m.msgContent());
        return texts;
    };
    for (const char* jid : {"a#corp", "b#corp", "c#corp"}) take(jid, "before", 1000, 1, false);
    // Each conversation's first page, read off the main thread, in.
    for (const char* jid : {"a#corp", "b#corp", "c#corp"})
        ASSERT_TRUE(loop.runUntil([&] { return !controller->sessionWithJID(jid)->messageArray().empty(); })) << jid;
    // A new stream: its first lines come to b and d.
    take("b#corp", "b live", 2000, 2, false);
    take("d#corp", "d live", 2001, 2, false);
    ASSERT_EQ(rows(), (std::vector<std::string>{"d#corp", "b#corp", "c#corp", "a#corp"}));

    // What the service held: the newest line of a goes below b and d.
    take("a#corp", "a held", 1500, 2, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"d#corp", "b#corp", "a#corp", "c#corp"}));
    EXPECT_EQ(controller->sessionWithJID("a#corp")->lastMessage().value_or(""), "a held");
    // One of b, which its stream's first line came to after it: in among
    // b's waiting lines at its place, the row as it was, counted.
    take("b#corp", "b held", 1501, 2, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"d#corp", "b#corp", "a#corp", "c#corp"}));
    EXPECT_EQ(controller->sessionWithJID("b#corp")->lastMessage().value_or(""), "b live");
    EXPECT_EQ(unread("b#corp"), 3u);
    EXPECT_EQ(waiting("b#corp"), (std::vector<std::string>{"before", "b held", "b live"}));
    // c's goes below them too, above a, whose held line came before.
    take("c#corp", "c held", 1502, 2, true);
    EXPECT_EQ(rows(), (std::vector<std::string>{"d#corp", "b#corp", "c#corp", "a#corp"}));
}

TEST_F(SessionListTest, AGoneControllerRunsNoPostedWork) {
    controller->addMessageToArray(message("a#corp", 0, "1"));
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupDidQuit{"a#corp"});
    tester.reset();
    controller.reset();
    EXPECT_GT(loop.runPending(), 0u);
    // Nothing left observing.
    platform::post(platform::NotificationCenter::defaultCenter(), KXGroupDidQuit{"a#corp"});
    EXPECT_EQ(loop.pendingCount(), 0u);
}

}  // namespace
