// The chat pane controller with a fake log, input and view: parking and
// restoring sessions, older history pages, the member tab, the divider.
#include "app/chat/kxchattingviewcontroller.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/common/kxnotificationobjects.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/model/groupnode.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"

namespace {

// Tests how the chat pane controller moves a conversation's state between the panes and its
// session item. Assigning a session parks the shown log text, its date anchor and the typed input
// in the old session, then fills the fake log and input from the new one. Older pages arrive as
// notices on the notification center given here, and focus changes wait for the test main loop.
// The fakes keep plain strings and a list of operations, so the tests can compare both the result
// and the order of calls.
KXChattingViewController::Services kxPaneTestServices(platform::NotificationCenter& center) {
    KXChattingViewController::Services services;
    services.center = &center;
    return services;
}

// The log's text as lines; a cached text is a copy of them.
class KXPaneTestCache : public platform::Object {
public:
    explicit KXPaneTestCache(std::vector<std::string> lines) : lines(std::move(lines)) {}
    std::vector<std::string> lines;
};

class KXPaneTestInputText : public platform::Object {
public:
    explicit KXPaneTestInputText(std::string text) : text(std::move(text)) {}
    std::string text;
};

// Writes a date row before a message more than five minutes after the
// anchor, as the real log decides.
class KXPaneTestLog : public KXChatLogPane {
public:
    // Hands out a copy, so clearing the log afterwards leaves the parked text whole.
    platform::ObjectRef saveCacheMessage() override { return std::make_shared<KXPaneTestCache>(lines); }
    std::optional<platform::Date> lastMessageDate() const override { return anchor; }
    void clearAllMessage() override {
        lines.clear();
        // Without an anchor the next message gets a date row, whatever its time, unless the
        // controller sets a date first.
        anchor.reset();
        ops.push_back("clear");
    }
    void setChatWithjid(const std::optional<std::string>& value) override { jid = value; }
    void setChatType(std::uint64_t value) override { chatType = value; }
    void insertHistoryMessage(const platform::ObjectRef& cached) override {
        const auto cache = std::dynamic_pointer_cast<KXPaneTestCache>(cached);
        // A failed assertion leaves only this method; the test goes on, marked as failed. It needs
        // a void return type.
        ASSERT_TRUE(cache);
        // Appends, so older messages end up above the cached text only if they were loaded before
        // it.
        lines.insert(lines.end(), cache->lines.begin(), cache->lines.end());
        ops.push_back("cached");
    }
    // Not entered in ops, like the two chat setters: ops holds only text changes and scrolling.
    void setLastMessageDate(const std::optional<platform::Date>& date) override { anchor = date; }
    void loadHistoryMessage(const KXMessageData& message, const std::optional<std::string>&, std::uint64_t) override {
        // Time and content are dereferenced unchecked, so a test message needs both, as
        // kxPaneTestMessage gives them.
        const double at = message.msgCreateTime()->secondsSinceReference;
        // The gap is measured from the last date row, not from the last message, because the
        // anchor moves only when a row is written. After a row at 1000, messages at 1100 and 1200
        // get none, and one at 2000 does.
        if (!anchor || at - anchor->secondsSinceReference > 300) {
            lines.push_back("date " + std::to_string(static_cast<long long>(at)));
            anchor = platform::Date{at};
        }
        lines.push_back(*message.msgContent());
        ops.push_back("message");
    }
    void addMessageProptips(const std::string& tip) override {
        lines.push_back("tip " + tip);
        ops.push_back("tip");
    }
    void scrollToBottom() override { ops.push_back("bottom"); }
    bool insertOlderPage(const std::vector<KXMessageData>& page, const std::optional<std::string>&,
                         std::uint64_t) override {
        // By default the page is refused, which sends the controller down the path that clears and
        // rebuilds the log. A test that sets the pointer gets the page accepted and its size
        // recorded.
        if (!pagesInPlace) return false;
        pagesInPlace->push_back(page.size());
        return true;
    }

    std::vector<std::string> lines;
    std::optional<platform::Date> anchor;
    std::optional<std::string> jid;
    std::uint64_t chatType = 99;
    std::vector<std::string> ops;
    std::vector<std::size_t>* pagesInPlace = nullptr;
};

class KXPaneTestInput : public KXChatInputPane {
public:
    platform::ObjectRef inputText() override { return std::make_shared<KXPaneTestInputText>(text); }
    void setinputHistroy(const platform::ObjectRef& value) override {
        const auto typed = std::dynamic_pointer_cast<KXPaneTestInputText>(value);
        // Null or an object of another type empties the input; that is how a session without
        // parked text starts blank.
        text = typed ? typed->text : std::string();
    }
    // The two texts, the second on a line of its own.
    platform::ObjectRef joinedInput(const platform::ObjectRef& front, const platform::ObjectRef& back) override {
        const auto first = std::dynamic_pointer_cast<KXPaneTestInputText>(front);
        const auto second = std::dynamic_pointer_cast<KXPaneTestInputText>(back);
        // An empty or null side returns the other one as it is, so no stray line break appears and
        // putting back null keeps the draft.
        if (!second || second->text.empty()) return front;
        if (!first || first->text.empty()) return back;
        return std::make_shared<KXPaneTestInputText>(first->text + "\n" + second->text);
    }
    void focusMessageInputView() override { ++focused; }
    std::string text;
    int focused = 0;
};

class KXPaneTestWindow : public KXChattingWindow {
public:
    void showMemberTab() override {
        // The controller has to check hasMemberTab first; asking for a second tab fails the test.
        EXPECT_FALSE(memberTab);
        memberTab = true;
    }
    void removeMemberTab() override { memberTab = false; }
    bool hasMemberTab() const override { return memberTab; }
    bool memberTab = false;
};

KXMessageData kxPaneTestMessage(const std::string& text, double at) {
    KXMessageData message;
    message.setMsgContent(text);
    // Seconds since the reference point, stored as they are, so the date rows show the same
    // numbers.
    message.setMsgCreateTime(platform::Date{at});
    return message;
}

std::shared_ptr<KXSessionItem> kxPaneTestSession(const std::string& jid, std::uint64_t chatType = 0) {
    auto item = std::make_shared<KXSessionItem>();
    item->setJid(jid);
    item->setChatType(chatType);
    return item;
}

class ChattingViewControllerTest : public ::testing::Test {
protected:
    ChattingViewControllerTest() : scope(loop) {
        controller.setLogPane(&log);
        controller.setInputPane(&input);
        controller.setChattingWindow(&window);
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope;
    platform::NotificationCenter center;
    KXPaneTestLog log;
    KXPaneTestInput input;
    KXPaneTestWindow window;
    // Declared last and so destroyed first, while the panes, the notification center and the main
    // loop it uses still exist. Its initializer also needs center to be constructed already.
    KXChattingViewController controller{kxPaneTestServices(center)};
};

TEST_F(ChattingViewControllerTest, SwitchingBackRestoresLogAnchorInputAndAddsWhatArrivedMeanwhile) {
    auto a = kxPaneTestSession("a@x");
    a->messageArray() = {kxPaneTestMessage("a1", 1000), kxPaneTestMessage("a2", 1100)};
    auto b = kxPaneTestSession("b@x");

    controller.setChatItem(a);
    // Messages are taken out of the session once they are in the log; otherwise switching back
    // would add them a second time.
    EXPECT_TRUE(a->messageArray().empty());
    EXPECT_EQ(log.lines, (std::vector<std::string>{"date 1000", "a1", "a2"}));
    input.text = "half typed";

    controller.setChatItem(b);
    EXPECT_EQ(log.jid, "b@x");
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(input.text, "");
    ASSERT_TRUE(a->lastShowMsgDate());
    // The parked date is that of the last date row, 1000, not that of a2 at 1100.
    EXPECT_EQ(a->lastShowMsgDate()->secondsSinceReference, 1000);

    // Meanwhile: one message within five minutes of the anchor, one later, a tip.
    a->messageArray() = {kxPaneTestMessage("a3", 1200), kxPaneTestMessage("a4", 2000)};
    a->tipsMessage().push_back(platform::Value(std::string("file sent")));
    input.text = "for b";

    controller.setChatItem(a);
    EXPECT_EQ(log.jid, "a@x");
    // The cached three lines come back with the anchor at 1000. So a3, 200 seconds later, gets no
    // date row, and a4, 1000 seconds later, gets one. Tips follow the messages.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"date 1000", "a1", "a2", "a3", "date 2000", "a4", "tip file sent"}));
    EXPECT_EQ(log.ops.back(), "bottom");
    EXPECT_EQ(input.text, "half typed");
    EXPECT_TRUE(a->messageArray().empty());
    EXPECT_TRUE(a->tipsMessage().empty());

    controller.setChatItem(b);
    EXPECT_EQ(input.text, "for b");

    // The focus moves on a later turn, once per switch.
    EXPECT_EQ(input.focused, 0);
    loop.runPending();
    // Four assignments were made before the loop ran, and their queued focus moves are not merged.
    EXPECT_EQ(input.focused, 4);
}

// A line that was not sent goes back to its conversation's input, in front
// of what was typed since: the shown input (which gets the focus), or the
// one parked in the session while another conversation is shown.
TEST_F(ChattingViewControllerTest, ALineNotSentGoesBackInFrontOfItsConversationsInput) {
    auto a = kxPaneTestSession("a@x");
    auto b = kxPaneTestSession("b@x");
    controller.setChatItem(a);
    // Lets the focus move queued by the assignment run, so the count stands at 1 before the text
    // is put back.
    loop.runPending();
    input.text = "first line";
    // Takes the text object before the input is emptied, as happens to a line on its way out.
    const platform::ObjectRef sentText = controller.inputText();
    input.text = "";
    controller.putBackInput(a, sentText);
    EXPECT_EQ(input.text, "first line");
    // Putting text back into the shown input moves the focus at once, without a turn of the loop.
    EXPECT_EQ(input.focused, 2);
    input.text = "typed since";
    controller.putBackInput(a, sentText);
    EXPECT_EQ(input.text, "first line\ntyped since");

    // Parked: into the session's input, shown when it comes back.
    input.text = "";
    controller.setChatItem(b);
    controller.putBackInput(a, sentText);
    // The input on screen belongs to b and must not receive a's line.
    EXPECT_EQ(input.text, "");
    controller.setChatItem(a);
    EXPECT_EQ(input.text, "first line");
    input.text = "draft";
    controller.setChatItem(b);
    controller.putBackInput(a, sentText);
    // Null must leave the parked text alone; the line and the draft are both still there when a
    // returns.
    controller.putBackInput(a, nullptr);
    controller.setChatItem(a);
    EXPECT_EQ(input.text, "first line\ndraft");
}

TEST_F(ChattingViewControllerTest, AssigningTheShownSessionAgainKeepsItsLogAndAddsPending) {
    auto a = kxPaneTestSession("a@x");
    a->messageArray() = {kxPaneTestMessage("a1", 1000)};
    controller.setChatItem(a);
    input.text = "draft";
    a->messageArray() = {kxPaneTestMessage("a2", 1010)};
    controller.setChatItem(a);
    // The log is neither cleared nor filled from a cache, so a1 appears once. The new message is
    // 10 seconds after the anchor and gets no date row.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"date 1000", "a1", "a2"}));
    EXPECT_EQ(input.text, "draft");
}

TEST_F(ChattingViewControllerTest, OlderPagesGoAboveTheShownTextInOrderAndTipsStayPending) {
    auto a = kxPaneTestSession("a@x");
    a->messageArray() = {kxPaneTestMessage("m10", 10000)};
    controller.setChatItem(a);
    a->tipsMessage().push_back(platform::Value(std::string("later")));
    a->messageArray() = {kxPaneTestMessage("m9", 9000), kxPaneTestMessage("m9b", 9050)};
    // Drops the operations of the assignment, so that what follows shows the reload alone.
    log.ops.clear();

    // Another conversation's page changes nothing.
    platform::post(center, KXReloadMessageView{"b@x"});
    EXPECT_TRUE(log.ops.empty());
    EXPECT_EQ(a->messageArray().size(), 2u);

    platform::post(center, KXReloadMessageView{"a@x"});
    // The shown text is cached and the log cleared, which also drops the anchor, so m9 gets a date
    // row and m9b, 50 seconds later, none. The cached lines then return below with their own date
    // row.
    EXPECT_EQ(log.lines, (std::vector<std::string>{"date 9000", "m9", "m9b", "date 10000", "m10"}));
    // Scrolled to the end of the older messages, before the shown text returns.
    EXPECT_EQ(log.ops, (std::vector<std::string>{"clear", "message", "message", "bottom", "cached"}));
    ASSERT_TRUE(log.anchor);
    // Loading the page moved the anchor to 9000. It has to go back to 10000, the last date row in
    // the log, or the next new message would be measured from the wrong row.
    EXPECT_EQ(log.anchor->secondsSinceReference, 10000);

    a->messageArray() = {kxPaneTestMessage("m8", 8000)};
    platform::post(center, KXReloadMessageView{"a@x"});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"date 8000", "m8", "date 9000", "m9", "m9b", "date 10000", "m10"}));
    // The tip is still pending after two pages: a reload takes only the messages, as a tip belongs
    // at the end of the log.
    EXPECT_EQ(a->tipsMessage().size(), 1u);
    EXPECT_TRUE(a->messageArray().empty());
}

TEST_F(ChattingViewControllerTest, ALogThatInsertsPagesInPlaceIsNotRebuilt) {
    std::vector<std::size_t> pages;
    log.pagesInPlace = &pages;
    auto a = kxPaneTestSession("a@x");
    controller.setChatItem(a);
    a->messageArray() = {kxPaneTestMessage("m9", 9000), kxPaneTestMessage("m9b", 9050)};
    log.ops.clear();
    platform::post(center, KXReloadMessageView{"a@x"});
    // The whole page arrives in one call, and no clear or cached text is recorded. The messages
    // still leave the session, just as in a rebuild.
    EXPECT_EQ(pages, (std::vector<std::size_t>{2}));
    EXPECT_TRUE(log.ops.empty());
    EXPECT_TRUE(a->messageArray().empty());
}

TEST_F(ChattingViewControllerTest, MemberTabFollowsTheChatType) {
    auto group1 = kxPaneTestSession("g1", 2);
    auto group2 = kxPaneTestSession("g2", 2);
    // Without ids: the member list asks the core for nothing.
    auto node1 = GroupNode::init();
    auto node2 = GroupNode::init();
    group1->setDetilNode(node1);
    group2->setDetilNode(node2);

    controller.setChatItem(group1);
    EXPECT_TRUE(window.memberTab);
    // The member list follows the session's node, also when the next group reuses the tab that is
    // already there.
    EXPECT_EQ(controller.chatMemberCtrl().item(), platform::ObjectRef(node1));
    controller.setChatItem(group2);  // the fake fails on a second tab
    EXPECT_TRUE(window.memberTab);
    EXPECT_EQ(controller.chatMemberCtrl().item(), platform::ObjectRef(node2));
    controller.setChatItem(kxPaneTestSession("p@x", 0));
    EXPECT_FALSE(window.memberTab);
    controller.setChatItem(kxPaneTestSession("d1", 1));
    // Chat type 1 gets the tab as well, here even without a node; of the types used here only 0
    // has none.
    EXPECT_TRUE(window.memberTab);
}

TEST_F(ChattingViewControllerTest, AssigningNoneClearsLogInputAndMemberTab) {
    auto group = kxPaneTestSession("g1", 2);
    group->messageArray() = {kxPaneTestMessage("g", 1000)};
    controller.setChatItem(group);
    input.text = "draft";
    controller.setChatItem(nullptr);
    EXPECT_TRUE(log.lines.empty());
    EXPECT_FALSE(log.jid);
    EXPECT_EQ(input.text, "");
    EXPECT_FALSE(window.memberTab);
    // Assigning none parks the typed text in the session that was left, as a switch to another
    // session does.
    EXPECT_EQ(std::dynamic_pointer_cast<KXPaneTestInputText>(group->inputHistory())->text, "draft");
    // A "reloadMessageView" with nothing shown changes nothing.
    platform::post(center, KXReloadMessageView{"g1"});
    EXPECT_TRUE(log.lines.empty());
}

TEST_F(ChattingViewControllerTest, TipsAreShownOnlyWhenNotEmpty) {
    controller.setChatItem(kxPaneTestSession("a@x"));
    // Showing the session has already recorded operations such as scrolling, which would hide
    // whether the empty tip did anything.
    log.ops.clear();
    controller.addMessagePropTips("");
    EXPECT_TRUE(log.ops.empty());
    controller.addMessagePropTips("too long");
    EXPECT_EQ(log.ops, (std::vector<std::string>{"tip", "bottom"}));
}

TEST(ChattingViewControllerAlone, WorksWithoutLogInputOrViewAndDropsTheQueuedFocusWhenGone) {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    platform::NotificationCenter center;
    KXPaneTestInput input;
    {
        KXChattingViewController controller(kxPaneTestServices(center));
        // A group session with no log, input or window set: each pane is optional.
        controller.setChatItem(kxPaneTestSession("g", 2));
        controller.addMessagePropTips("x");
        // From here on there is an input, so the next assignment queues a focus move. The block
        // ends before the loop runs it.
        controller.setInputPane(&input);
        controller.setChatItem(kxPaneTestSession("a"));
    }
    loop.runPending();
    // The queued move must not run once its controller is gone, even though the input itself still
    // exists.
    EXPECT_EQ(input.focused, 0);
    // The destructor also takes the controller's observers off the center, which outlives it.
    EXPECT_EQ(center.observerCount(), 0u);
}

TEST(ChattingViewControllerDivider, KeepsLogAndInputAtLeast160High) {
    using C = KXChattingViewController;
    struct Case {
        int index, count;
        // The lower limit is raised to 160 only for divider 0, and the upper limit lowered to 500
        // - 160 = 340 only for the last divider, index count - 2. With two panes divider 0 is
        // both; with three panes it keeps 500 as its upper limit, and divider 1 keeps 0 as its
        // lower one.
        double min, max;
    } cases[] = {{0, 2, 160, 340}, {0, 3, 160, 500}, {1, 3, 0, 340}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(C::constrainMinCoordinate(0, c.index), c.min);
        EXPECT_EQ(C::constrainMaxCoordinate(500, c.index, c.count), c.max);
    }
}

}  // namespace
