// The groups tab, the own profile and search as a person meets them in the
// real kx against the demo service: a group joined by accepting an
// invitation shows in the groups tab in the same session, and a discussion a
// colleague starts with the first line said in it; pressing OK in the own profile after changing the
// signature stores a card that differs from the service's in DESC alone;
// typing "zhao" finds a colleague whose name holds 著 (read zhao, among
// others); a chosen group shows in the member view of the right pane, whose
// tiles open cards and whose Chat button opens the group's chat. The groups
// tab is read from the screen: each group row carries a green group picture,
// each discussion row a teal one, in one column of the left pane.
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "tests/app/run/kxrunsteps.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

namespace {

using namespace std::chrono_literals;
using kxruntest::Json;

// An element as one text that ignores the order of children and the
// writer's own attributes: what a card says, not how it was written. DESC
// is left out at the top.
std::string listsCardContent(const xmpp::Tag& tag, bool top = true) {
    std::string text = tag.elementName() + "[";
    std::vector<std::string> attributes;
    for (const auto& [name, value] : tag.attributeList())
        if (name != "xmlns" && name != "version") attributes.push_back(name + "=" + value);
    std::sort(attributes.begin(), attributes.end());
    for (const auto& attribute : attributes) text += attribute + ";";
    std::vector<std::string> children;
    for (const xmpp::Tag* child : tag.childList())
        if (!top || child->elementName() != "DESC") children.push_back(listsCardContent(*child, false));
    std::sort(children.begin(), children.end());
    text += "]{";
    for (const auto& child : children) text += child;
    return text + "}" + tag.text();
}

// The vCard element inside a logged stanza.
const xmpp::Tag* listsCardOf(const xmpp::TagParse& stanza) {
    return stanza.tag() ? stanza.tag()->childNamed("vCard") : nullptr;
}

class ListsRunTest : public kxruntest::KXRunStepsTest {
protected:
    void seedService() override {
        // A colleague whose name holds 著, in zhangsan's directory.
        controlOk(Json::object()
                      .set("cmd", "add_account")
                      .set("user", "zhuming")
                      .set("password", "123456")
                      .set("realname", "著明"));
        controlOk(Json::parse(R"({"cmd": "roster_push", "user": "zhangsan", "item": {"jid": ")" + jidOf("zhuming") +
                              R"(", "name": "著明", "subscription": "both", "groups": )"
                              R"(["Enterprise Address List(Reserve)::研发中心$2::客户端组$1"]}})")
                      .value());
    }

    // The group and discussion row pictures on the screen now: runs of
    // their colours down the picture column.
    std::pair<int, int> rowPictures(const std::string& name) {
        const QImage window = captureMainWindow(name);
        if (window.isNull()) return {-1, -1};
        return {
            static_cast<int>(kxruntest::colourRunsDown(window, kRowPictureColumn, kFirstRowTop, kGroupGreen).size()),
            static_cast<int>(
                kxruntest::colourRunsDown(window, kRowPictureColumn, kFirstRowTop, kDiscussionTeal).size())};
    }

    // Waits until the groups tab shows `expected` (groups, discussions);
    // how long it took, or nothing.
    std::optional<std::chrono::milliseconds> waitForRows(std::pair<int, int> expected, const std::string& name) {
        const auto start = std::chrono::steady_clock::now();
        std::pair<int, int> seen;
        // Each look replaces the last: the screenshot kept is the last look.
        const bool shown = waitFor(
            [&] {
                seen = rowPictures(name);
                return seen == expected;
            },
            20s);
        std::cout
            << name << ": groups " << seen.first << ", discussions " << seen.second << " after "
            << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count()
            << " ms" << std::endl;
        if (!shown) return std::nullopt;
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    }

    // kx's window other than the main one (an alert, the profile window).
    std::optional<Window> otherWindow() {
        for (const auto& window : kxWindows())
            if (window.id != mainWindow() && window.width > 100 && window.height > 60) return window;
        return std::nullopt;
    }
    bool clickIn(const Window& window, int x, int y) {
        return xdotool({"mousemove", "--window", window.id, std::to_string(x), std::to_string(y), "click", "1"})
            .has_value();
    }
};

TEST_F(ListsRunTest, AnAcceptedGroupIsListedAtOnceAndADiscussionAColleagueStartedWithItsFirstLine) {
    ASSERT_NO_FATAL_FAILURE(showGroupsTab());
    // The demo's two groups and one discussion.
    ASSERT_TRUE(waitForRows({2, 1}, "lists-before")) << "the groups tab is not where the journey expects it";

    // lisi invites zhangsan into a new group; zhangsan accepts.
    controlOk(Json::parse(R"({"cmd": "group_set", "id": "20001", "name": "新项目群", "members": [)"
                          R"({"user": "lisi", "role": "owner"}]})")
                  .value());
    controlOk(Json::parse(R"({"cmd": "group_push", "id": "20001", "action": "invite", "user": "zhangsan",)"
                          R"( "from": "lisi"})")
                  .value());
    std::optional<Window> alert;
    ASSERT_TRUE(waitFor([&] { return (alert = otherWindow()).has_value(); }, 20s)) << "no invitation was shown";
    captureScreen("lists-invitation");
    // "Accept", not the default "Decline".
    ASSERT_TRUE(clickControl("Accept", "push button"));
    ASSERT_TRUE(waitForReceived("zhangsan", {"subscription='subscribed'", "action='invite'"}))
        << "the acceptance never reached the service";
    const auto joined = waitForRows({3, 1}, "lists-group-joined");
    EXPECT_TRUE(joined) << "the accepted group is not listed";

    // lisi, on a core of her own, starts a discussion with zhangsan. The
    // service's invite answer reaches kx for a discussion it does not hold:
    // nothing changes and nothing is asked for. kx handles what it reads in
    // order, so once it has answered a query pushed behind the invite
    // answer, it has handled that answer.
    auto lisi = colleague("lisi");
    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "discussion")
                                    .set("op", "create")
                                    .set("discussion", "d-journey")
                                    .set("users", Json::strings({jidOf("zhangsan")}))));
    ASSERT_TRUE(waitFor([&] { return !serviceLog("zhangsan", "d-journey", "out").empty(); }, 20s))
        << "the invite answer never went to zhangsan";
    pushToUser("<iq type='get' id='lists-after-invite' to='" + fullJid() +
               "'><query xmlns='urn:kx:lists-probe'/></iq>");
    ASSERT_TRUE(waitForReceived("zhangsan", {"lists-after-invite"})) << "kx never answered the query";
    const auto detailsAsked = [&] { return serviceLog("zhangsan", "netvela:discussion:detail").size(); };
    EXPECT_EQ(detailsAsked(), 0u) << "the invite answer asked for the discussion";
    EXPECT_EQ(rowPictures("lists-discussion-invited"), std::make_pair(3, 1));

    // The discussion comes in with its first line: kx asks for its details
    // (the core for the held line, the session list for the session it
    // shows), lists it and keeps the line.
    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "send_discuss")
                                    .set("discussion", "d-journey")
                                    .set("body", "first line of the discussion")));
    const auto started = waitForRows({3, 2}, "lists-discussion-started");
    EXPECT_TRUE(started) << "the discussion lisi started is not listed after its first line";
    if (joined && started)
        std::cout << "listed after " << joined->count() << " ms (group) and " << started->count() << " ms (discussion)"
                  << std::endl;
    EXPECT_GE(detailsAsked(), 1u);
    EXPECT_TRUE(waitFor(
        [&] {
            const auto rows = storedHistory(HistoryKind::Discussion);
            return std::any_of(rows.begin(), rows.end(), [](const auto& row) {
                return row.conversation == "d-journey" && row.content == "first line of the discussion";
            });
        },
        20s))
        << "the first line is not in the history";

    // Named as lisi names it: the groups tab draws the new name.
    const QRect leftPane(kSideBarWidth, kFirstRowTop, kLeftPaneWidth, 400);
    const QImage unnamed = captureMainWindow("lists-discussion-unnamed").copy(leftPane);
    ASSERT_TRUE(lisi->commandOk(Json::object()
                                    .set("cmd", "discussion")
                                    .set("op", "topic")
                                    .set("discussion", "d-journey")
                                    .set("topic", "著作权讨论")));
    ASSERT_TRUE(waitForReceived("lisi", {"netvela:discussion:topic"}));
    EXPECT_FALSE(
        waitForChangedPicture([&] { return captureMainWindow("lists-discussion-named").copy(leftPane); }, unnamed)
            .isNull())
        << "the groups tab still shows the discussion as before";
}

TEST_F(ListsRunTest, TheOwnProfileStoresTheCardChangedInItsSignatureAlone) {
    // The card the service sent at sign-in.
    std::vector<std::string> answers;
    ASSERT_TRUE(waitFor(
        [&] {
            answers = serviceLog("zhangsan", "<vCard", "out");
            return std::any_of(answers.begin(), answers.end(), [&](const std::string& xml) {
                return xml.find("from='" + jidOf("zhangsan") + "'") != std::string::npos;
            });
        },
        20s))
        << "zhangsan's own card was never fetched";
    const std::string fetched = *std::find_if(answers.begin(), answers.end(), [&](const std::string& xml) {
        return xml.find("from='" + jidOf("zhangsan") + "'") != std::string::npos;
    });

    activateMainWindow();
    ASSERT_TRUE(clickControl("My Profile", "push button"));  // the own picture at the top of the side bar
    std::optional<Window> profile;
    ASSERT_TRUE(waitFor([&] { return (profile = otherWindow()).has_value(); }, 20s)) << "no profile window";
    // Keys sent before the window manager hands it the focus go elsewhere.
    ASSERT_TRUE(activateWindow(profile->id)) << "the profile window never became active";
    captureScreen("profile-open");
    // The signature field, then OK.
    ASSERT_TRUE(clickControl("Signature", "text"));
    ASSERT_TRUE(key({"ctrl+a"}));
    ASSERT_TRUE(type("release on Friday"));
    captureScreen("profile-signature-typed");
    ASSERT_TRUE(clickControl("OK", "push button"));

    const auto stored = waitForReceived("zhangsan", {"<vCard", "type='set'"});
    ASSERT_TRUE(stored) << "no card was stored";
    captureScreen("profile-stored");

    const xmpp::TagParse before(fetched), after(*stored);
    const xmpp::Tag* beforeCard = listsCardOf(before);
    const xmpp::Tag* afterCard = listsCardOf(after);
    ASSERT_TRUE(beforeCard && afterCard) << fetched << "\n" << *stored;
    ASSERT_TRUE(afterCard->childNamed("DESC"));
    EXPECT_EQ(afterCard->childNamed("DESC")->text(), "release on Friday");
    EXPECT_EQ(listsCardContent(*afterCard), listsCardContent(*beforeCard)) << fetched << "\n" << *stored;
}

TEST_F(ListsRunTest, TypingZhaoFindsAColleagueWhoseNameHoldsZhu) {
    activateMainWindow();
    ASSERT_TRUE(clickControl(kSearchField, "text"));
    // Search answers as the text changes, in a list of 41-pixel rows under
    // the field.
    ASSERT_FALSE(windowOpenedBy([&] { return type("zhao"); }).empty()) << "no suggestions for zhao";
    captureScreen("search-zhao");

    // Only 著明 reads zhaoming; choosing the first result opens the chat.
    ASSERT_TRUE(key({"ctrl+a", "BackSpace"}));
    ASSERT_TRUE(type("zhaoming"));
    // One row: the first drawn (highlighted), nothing below it in the list
    // (a window of at least 68 pixels).
    std::string seen;
    const auto oneRow = [&] {
        const auto ink = [](const QImage& list, int top, int bottom) {
            int count = 0;
            for (int y = top; y < bottom; ++y)
                for (int x = 0; x < list.width(); ++x)
                    if (list.pixelColor(x, y).lightness() < 200) ++count;
            return count;
        };
        seen.clear();
        for (const Window& window : otherWindows()) {
            const QImage list = captureWindow(window.id, "search-suggestions");
            seen += " " + std::to_string(window.width) + "x" + std::to_string(window.height);
            if (list.height() < 41) continue;
            const int first = ink(list, 0, 41), below = ink(list, 45, list.height());
            seen += " ink " + std::to_string(first) + "/" + std::to_string(below);
            if (first > 300 && below < 20) return true;
        }
        return false;
    };
    EXPECT_TRUE(waitFor(oneRow, 10s)) << "zhaoming is not suggested alone:" << seen;
    captureScreen("search-zhaoming");
    ASSERT_TRUE(key({"Return"}));
    EXPECT_TRUE(waitForStoredSession(jidOf("zhuming")));
    captureScreen("search-chat-opened");
}

// The lines of text in a part of a capture: runs of pixel lines holding
// ink (darker than the light backgrounds kx draws text on), top to bottom.
int listsTextLines(const QImage& image, const QRect& part) {
    int lines = 0;
    bool inside = false;
    const QRect area = part.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y) {
        bool ink = false;
        for (int x = area.left(); x <= area.right() && !ink; ++x) ink = qGray(image.pixel(x, y)) < 190;
        if (ink && !inside) ++lines;
        inside = ink;
    }
    return lines;
}

// The demo's groups carry the service's "public" flag ("1" and "0"); a
// third group has a notice of its own.
class GroupNoticeRunTest : public ListsRunTest {
protected:
    void seedService() override {
        ListsRunTest::seedService();
        controlOk(Json::parse(R"({"cmd": "group_set", "id": "20002", "name": "周会通知群", "public": "周会改到周五",)"
                              R"( "members": ["lisi", "zhangsan"]})")
                      .value());
    }
    // The lines of text in a part of the main window once it shows one at
    // least (its capture saved as NAME.png).
    int textLinesShown(const QRect& part, const std::string& name) {
        int seen = 0;
        waitFor(
            [&] {
                seen = listsTextLines(captureMainWindow(name), part);
                return seen >= 1;
            },
            10s);
        return seen;
    }
    // How many groups' details the service has sent the user.
    std::size_t groupDetailsSent() { return serviceLog(m_start.user, "group#public", "out").size(); }
};

// A group's "public" field is a flag: the chat header and the member pane
// showed a bare "1" (or "0") under the group's name as if it were the
// group's notice. Only a notice is shown there: the group with one shows
// two lines, the others their name alone. The field comes with a group's
// details, which the member pane asks for when the group is first chosen:
// the second choice shows it.
TEST_F(GroupNoticeRunTest, AGroupsPublicFlagStandsNowhereAsItsNotice) {
    ASSERT_NO_FATAL_FAILURE(showGroupsTab());
    ASSERT_TRUE(waitForRows({3, 1}, "notice-groups-tab"));
    const std::vector<int> rows = groupRows(captureMainWindow("notice-groups"));
    ASSERT_EQ(rows.size(), 3u);
    // The member pane right of the list: the name, the notice line, then
    // the members' tiles further down.
    const QRect paneLines(kSideBarWidth + kLeftPaneWidth + 24, kMenuBarHeight + kTitleBarHeight + 8, 260, 64);
    std::vector<int> lines;
    for (int pass = 0; pass < 2; ++pass) {
        lines.clear();
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const std::size_t details = groupDetailsSent();
            ASSERT_TRUE(click(kRowPictureColumn + 80, rows[i]));
            // The pane shows the group once chosen: its name at least.
            const std::string name = "notice-member-pane-" + std::to_string(pass) + "-" + std::to_string(i);
            lines.push_back(textLinesShown(paneLines, name));
            ASSERT_TRUE(waitFor([&] { return groupDetailsSent() > details; }, 10s)) << "no details asked for";
        }
    }
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 2), 1) << ::testing::PrintToString(lines);
    EXPECT_EQ(std::count(lines.begin(), lines.end(), 1), 2) << ::testing::PrintToString(lines);
    const auto noticeRow = std::find(lines.begin(), lines.end(), 2);
    const auto flagRow = std::find(lines.begin(), lines.end(), 1);
    ASSERT_TRUE(noticeRow != lines.end() && flagRow != lines.end());

    // The chat header (the pane's Chat button opens the group's chat): the
    // picture, then the name and its second line.
    const QRect headerLines(kSideBarWidth + kLeftPaneWidth + 64, kMenuBarHeight + kTitleBarHeight + 4, 260, 54);
    const auto headerLinesOf = [&](std::size_t row, const std::string& name) {
        showGroupsTab();
        EXPECT_TRUE(click(kRowPictureColumn + 80, rows[row]));
        EXPECT_TRUE(clickControl("Chat", "push button"));
        return textLinesShown(headerLines, name);
    };
    EXPECT_EQ(headerLinesOf(noticeRow - lines.begin(), "notice-header-notice"), 2) << "the notice is not shown";
    EXPECT_EQ(headerLinesOf(flagRow - lines.begin(), "notice-header-flag"), 1) << "the flag stands under the name";
}

// A group of lisi and zhangsan, listed after the demo's two groups.
class MemberViewRunTest : public ListsRunTest {
protected:
    static constexpr const char* kMemberViewGroup = "成员视图群";
    // lisi's department, which his card shows.
    static constexpr const char* kLisiDepartment = "产品中心/产品设计部";

    void seedService() override {
        ListsRunTest::seedService();
        controlOk(Json::object()
                      .set("cmd", "group_set")
                      .set("id", "20003")
                      .set("name", kMemberViewGroup)
                      .set("members", Json::strings({"lisi", "zhangsan"})));
    }
    // The place in a walk of the control of that name and role; -1 if none.
    static int placeOf(const std::vector<kxruntest::AccessibleControl>& walk, const std::string& name,
                       const std::string& role) {
        for (std::size_t i = 0; i < walk.size(); ++i)
            if (walk[i].name == name && walk[i].role == role) return static_cast<int>(i);
        return -1;
    }
    // Whether the control at `at` of a walk lies inside the one at `outer`.
    static bool within(const std::vector<kxruntest::AccessibleControl>& walk, int at, int outer) {
        for (int i = at; i >= 0; i = walk[static_cast<std::size_t>(i)].parent)
            if (i == outer) return true;
        return false;
    }
    // The control of the walk at `at`, with its place on the screen.
    std::optional<kxruntest::AccessibleControl> located(const std::vector<kxruntest::AccessibleControl>& walk, int at) {
        if (at < 0) return std::nullopt;
        const kxruntest::AccessibleControl& control = walk[static_cast<std::size_t>(at)];
        for (const auto& shown : findControls(control.name, control.role))
            if (shown.path == control.path) return shown;
        return std::nullopt;
    }
    bool clickAt(int x, int y) {
        return xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", "1"}).has_value();
    }
    // The tiles of the member view in `walk` (a list inside it), located;
    // nothing when it shows none.
    std::optional<kxruntest::AccessibleControl> memberViewTiles(const std::vector<kxruntest::AccessibleControl>& walk) {
        const int view = placeOf(walk, "Members", "filler");
        if (view < 0) return std::nullopt;
        for (std::size_t i = 0; i < walk.size(); ++i)
            if (walk[i].role == "list" && within(walk, static_cast<int>(i), view))
                return located(walk, static_cast<int>(i));
        return std::nullopt;
    }
};

// A group chosen in the groups tab: the right pane shows the member view
// ("Members") with the group's name, its Chat button and its tiles inside.
// lisi's tile (the first: tiles go in JID order) opens his card, whose Chat
// button opens the chat with him; back in the groups tab the member view
// shows again and its Chat button opens the group's chat in its place.
TEST_F(MemberViewRunTest, AChosenGroupShowsTheMemberViewWhoseTileAndChatButtonWork) {
    ASSERT_NO_FATAL_FAILURE(showGroupsTab());
    ASSERT_TRUE(waitForRows({3, 1}, "member-view-groups-tab"));
    const std::vector<int> rows = groupRows(captureMainWindow("member-view-groups"));
    ASSERT_EQ(rows.size(), 3u);
    ASSERT_TRUE(click(kRowPictureColumn + 80, rows[2]));
    ASSERT_TRUE(waitForControl(kMemberViewGroup, "label"));

    std::vector<kxruntest::AccessibleControl> walk = shownControls();
    const int view = placeOf(walk, "Members", "filler");
    ASSERT_GE(view, 0) << "no member view; seen:" << describeControls(walk);
    EXPECT_TRUE(within(walk, placeOf(walk, kMemberViewGroup, "label"), view));
    EXPECT_TRUE(within(walk, placeOf(walk, "Chat", "push button"), view));
    const auto tiles = memberViewTiles(walk);
    ASSERT_TRUE(tiles) << "no tiles in the member view; seen:" << describeControls(walk);
    captureScreen("member-view");

    // The first tile: 80 x 84, 4 px in from the list's corner.
    ASSERT_TRUE(clickAt(tiles->x + 4 + 40, tiles->y + 4 + 42));
    ASSERT_TRUE(waitForControl(kLisiDepartment, "label")) << "no card of lisi";
    EXPECT_TRUE(otherWindow().has_value()) << "the card is not a window of its own";
    captureScreen("member-view-card");
    walk = shownControls();
    std::optional<kxruntest::AccessibleControl> cardChat;
    for (std::size_t i = 0; i < walk.size() && !cardChat; ++i)
        if (walk[i].name == "Chat" && walk[i].role == "push button" && !within(walk, static_cast<int>(i), view))
            cardChat = located(walk, static_cast<int>(i));
    ASSERT_TRUE(cardChat) << "no Chat button on the card; seen:" << describeControls(walk);
    ASSERT_TRUE(clickAt(cardChat->centre().first, cardChat->centre().second));
    EXPECT_TRUE(waitForStoredSession(jidOf("lisi")));
    captureScreen("member-view-card-chat");

    // With the card closed, the groups tab again shows the member view.
    for (const auto& close : findControls("close", "push button")) clickAt(close.centre().first, close.centre().second);
    ASSERT_TRUE(waitFor([&] { return !otherWindow().has_value(); }, 5s)) << "the card stayed open";
    ASSERT_NO_FATAL_FAILURE(showGroupsTab());
    ASSERT_TRUE(waitForControl("Members", "filler")) << "the member view did not come back";
    ASSERT_TRUE(clickControl("Chat", "push button"));
    EXPECT_TRUE(waitForStoredSession("20003"));
    EXPECT_TRUE(waitFor([&] { return !findControl("Members", "filler").has_value(); }, 10s))
        << "the member view stayed in the group chat's place";
    captureScreen("member-view-group-chat");
}

// Every tile of a group's member view opens the card of its member, clicked
// one after the other as a person goes through a group (the last with a
// double click): each card names the member of its tile, and Escape closes
// it before the next.
TEST_F(MemberViewRunTest, EveryTileOpensTheCardOfItsMember) {
    ASSERT_NO_FATAL_FAILURE(showGroupsTab());
    ASSERT_TRUE(waitForRows({3, 1}, "tiles-groups-tab"));
    const std::vector<int> rows = groupRows(captureMainWindow("tiles-groups"));
    ASSERT_FALSE(rows.empty());
    ASSERT_TRUE(click(kRowPictureColumn + 80, rows.front()));
    std::optional<kxruntest::AccessibleControl> tiles;
    ASSERT_TRUE(waitFor([&] { return (tiles = memberViewTiles(shownControls())).has_value(); }, 10s))
        << "no tiles in the member view";
    std::vector<kxruntest::AccessibleControl> members;
    ASSERT_TRUE(waitFor([&] { return (members = rowControls(*tiles, 12)).size() == 12; }, 10s))
        << members.size() << " tiles";
    for (std::size_t n = 0; n < members.size(); ++n) {
        const kxruntest::AccessibleControl& member = members[n];
        SCOPED_TRACE("tile " + std::to_string(n) + " \"" + member.name + "\"");
        const bool last = n + 1 == members.size();
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(member.centre().first), std::to_string(member.centre().second),
                             "click", "--repeat", last ? "2" : "1", "--delay", "120", "1"}));
        std::optional<Window> card;
        EXPECT_TRUE(
            waitFor([&] { return (card = otherWindow()) && findControl(member.name, "label").has_value(); }, 10s))
            << "no card of " << member.name;
        if (n == 0) captureScreen("tile-card");
        if (!card) continue;
        ASSERT_TRUE(activateWindow(card->id));
        ASSERT_TRUE(key({"Escape"}));
        ASSERT_TRUE(waitFor([&] { return !otherWindow().has_value(); }, 10s)) << "the card stayed open";
    }
}

}  // namespace
