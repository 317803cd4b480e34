// A stanza past kx's own bounds is dropped, never the stream, in the real kx
// (the demo organisation, zhangsan signed in), the window pinged by the
// window manager at each step:
//  - a colleague writes a line of 33 MiB through the service (kx's parser
//    keeps at most 32 MiB of an element) into the chat kx shows, and the
//    service pushes a line of hers nested 1,030 deep (kx's parser keeps
//    1,024 levels; the service's own writer cannot route one so deep); each
//    is followed by another colleague's ordinary line, the deep one's in the
//    same write;
//  - the same from a stranger, and from a member into a group (of the test's
//    own), which the service hands to every member.
// Each time kx stays on the same stream without a click, the ordinary line
// is stored within seconds, and the line past the bounds is stored and shown
// in its place as kx's words that a message from its sender was too large to
// show and was dropped (the history, the session row, the log as a person
// copies it), and receipted. Started again, kx is handed none of them again
// and still shows the words. Screenshots oversized-*.png in the test's folder.
#include <QUuid>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "tests/app/run/kxrunfixture.h"
#include "tests/app/run/kxrunping.h"
#include "tests/support/rawxmppstream.h"

namespace {

using namespace std::chrono_literals;
using corepeer::Json;
using kxruntest::KXRunHistoryRow;

class OversizedRunTest : public kxruntest::KXRunPingTest {
protected:
    // A freeze a person sees.
    static constexpr double kFreezeMs = 1000;
    // A body past the parser's 32 MiB.
    static constexpr std::size_t kBigBody = std::size_t(33) << 20;
    // A group of the test's own, so that only its lines come into it.
    static constexpr const char* kGroup = "20001";
    // How long the window is pinged at a step: what a line of 33 MiB takes
    // to be written, routed, read and stored on two loaded cores, with room;
    // a deep line is a few kilobytes.
    static constexpr std::chrono::seconds kBigSpan{12};
    static constexpr std::chrono::seconds kDeepSpan{6};

    // A stranger: an account of the service that zhangsan's roster does not
    // list.
    void seedService() override {
        controlOk(Json::object()
                      .set("cmd", "add_account")
                      .set("user", "visitor.liu")
                      .set("password", "123456")
                      .set("realname", "Liu Visitor"));
        controlOk(Json::object()
                      .set("cmd", "group_set")
                      .set("id", kGroup)
                      .set("name", "Oversized")
                      .set("members", Json::strings({"zhangsan", "zhaoranyang"})));
    }

    static std::string newId() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toStdString(); }
    std::string groupAddress() const { return std::string(kGroup) + "@group." + domain(); }

    // The id of kx's stream on the service; empty while it has none.
    std::string kxStream() {
        const auto reply = Json::parse(m_service.control(R"({"cmd": "sessions"})"));
        if (!reply) return std::string();
        for (const Json& session : (*reply)["sessions"].items())
            if (session["user"].str() == m_start.user && !session["resource"].str().empty())
                return std::to_string(session["id"].integer());
        return std::string();
    }

    // `user` writes `xml` on a stream of her own, as her client would, and
    // the service passes the line `seqId` on to kx.
    void writeAs(const std::string& user, const std::string& xml, const std::string& seqId) {
        kxtest::RawXmppStream writer;
        ASSERT_TRUE(writer.connect(static_cast<uint16_t>(m_service.xmppPort())));
        ASSERT_FALSE(writer.loginPlain(domain(), user, "123456", "pc").empty()) << user;
        ASSERT_TRUE(writer.send(xml));
        ASSERT_TRUE(waitFor([&] { return timesPassed(seqId) == 1; }, 30s)) << "the service did not pass it on";
    }
    std::string bigLine(const std::string& to, const std::string& type, const std::string& seqId,
                        const std::string& attributes = {}) const {
        return "<message type='" + type + "' to='" + to + "' seq_id='" + seqId + "'" + attributes + "><body>" +
               std::string(kBigBody, 'y') + "</body></message>";
    }
    // A line from `from` as the service hands it to kx (`to` as the service
    // writes it): a short body, then elements nested 1,030 deep.
    static std::string deepLine(const std::string& from, const std::string& to, const std::string& type,
                                const std::string& seqId, const std::string& attributes = {}) {
        std::string xml = "<message type='" + type + "' from='" + from + "' to='" + to + "' seq_id='" + seqId + "'" +
                          attributes + "><body>deep</body>";
        for (int i = 0; i < 1030; ++i) xml += "<x>";
        for (int i = 0; i < 1030; ++i) xml += "</x>";
        return xml + "</message>";
    }
    static std::string plainLine(const std::string& from, const std::string& to, const std::string& type,
                                 const std::string& seqId, const std::string& attributes = {}) {
        return "<message type='" + type + "' from='" + from + "' to='" + to + "' seq_id='" + seqId + "'" + attributes +
               "><body>right behind it</body></message>";
    }

    // `colleague` writes one ordinary line through the service, to kx or to
    // the group; its seq_id.
    std::string ordinaryLine(const std::string& colleague, bool toGroup = false) {
        const Json reply = controlOk(Json::object()
                                         .set("cmd", "send_lines")
                                         .set("from", colleague)
                                         .set("to", toGroup ? groupAddress() : m_start.user)
                                         .set("type", toGroup ? "groupchat" : "chat")
                                         .set("count", 1)
                                         .set("body", "an ordinary line"));
        const auto ids = reply["ids"].items();
        return ids.empty() ? std::string() : ids.front().str();
    }

    // How many times the service wrote the line to kx; whether kx sent its
    // receipt.
    std::size_t timesPassed(const std::string& seqId) {
        const auto report = lineReport();
        return static_cast<std::size_t>(std::count(report.passed.begin(), report.passed.end(), seqId));
    }
    bool receipted(const std::string& seqId) {
        const auto report = lineReport();
        return std::find(report.receipted.begin(), report.receipted.end(), seqId) != report.receipted.end();
    }

    std::optional<KXRunHistoryRow> storedRow(HistoryKind kind, const std::string& seqId) const {
        for (auto& row : storedHistory(kind))
            if (row.msgid == seqId) return row;
        return std::nullopt;
    }
    std::optional<kxruntest::KXRunSessionRow> sessionRow(const std::string& jid) const {
        for (auto& row : storedSessions())
            if (row.jid == jid) return row;
        return std::nullopt;
    }

    // Whether the session list's row of `jid` shows `content` as its last
    // line within seconds; the row read last, when it does not.
    ::testing::AssertionResult sessionShows(const std::string& jid, const std::string& content) const {
        std::optional<kxruntest::KXRunSessionRow> row;
        if (waitFor([&] { return (row = sessionRow(jid)) && row->content == content; }, 10s))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the row of " << jid << " is " << (row ? ::testing::PrintToString(*row) : std::string("missing"));
    }

    // Opens the conversation `jid` from its row of the session list (newest
    // first; rows 62 high under the title bar), as a person does; done once
    // it shows, its lines read.
    void openSession(const std::string& jid) {
        const auto order =
            kxruntest::kxRunQuery(accountFolder() + "/KXSession.sqlite",
                                  "SELECT jid FROM SessionCoreDataStorageObject ORDER BY seq DESC, id DESC");
        const auto row = std::find(order.begin(), order.end(), std::vector<std::string>{jid});
        ASSERT_NE(row, order.end()) << "no session " << jid;
        constexpr int kRowHeight = 62;
        ASSERT_TRUE(click(kSideBarWidth + kLeftPaneWidth / 2,
                          kMenuBarHeight + kTitleBarHeight + int(row - order.begin()) * kRowHeight + kRowHeight / 2));
        EXPECT_TRUE(waitFor([&] { return sessionRow(jid) && sessionRow(jid)->unread == 0; }, 10s));
        ASSERT_GE(waitForChatDivider(), 0) << "the chat of " << jid << " is not shown";
    }

    // The words kx shows in the place of a line from `name` dropped for its
    // size.
    static std::string droppedWords(const std::string& name) {
        return KXFormat::format(kxText("A message from %@ was too large to show and was dropped."), {name});
    }

    // A step: `act` sends a line past the bounds (`seqId`) and then the
    // ordinary line behind it (`behind`, stored in `behindKind`). The
    // ordinary line is stored within seconds on the stream kx had, the line
    // past the bounds is stored as the words about `sender` and receipted,
    // and no ping of the `span` the window is pinged for waited a second.
    void step(const std::string& what, std::chrono::seconds span, const std::function<std::string()>& act,
              HistoryKind kind, const std::string& seqId, HistoryKind behindKind, const std::string& sender) {
        SCOPED_TRACE(what);
        const std::string stream = kxStream();
        ASSERT_FALSE(stream.empty());
        auto ping = startPing(span);
        const std::string behind = act();
        if (HasFatalFailure()) return;
        ASSERT_FALSE(behind.empty());
        EXPECT_TRUE(waitFor([&] { return storedRow(behindKind, behind).has_value(); }, 10s))
            << "the ordinary line behind it was not stored";
        EXPECT_TRUE(waitFor([&] { return storedRow(kind, seqId).has_value(); }, 10s)) << "it was not stored";
        if (const auto row = storedRow(kind, seqId)) {
            EXPECT_EQ(row->content, droppedWords(sender));
        }
        EXPECT_TRUE(waitFor([&] { return receipted(seqId); }, 10s)) << "the service has no receipt of it";
        EXPECT_EQ(kxStream(), stream) << "kx's stream was not the one it had";
        EXPECT_LT(longestPing(*ping, what), kFreezeMs);
    }

    // kx started again and signed in: the lines are passed to it no more
    // than they were (the routed ones once, the pushed ones never).
    void expectNoneDeliveredAgain(const std::vector<std::string>& seqIds) {
        std::vector<std::size_t> before;
        for (const std::string& id : seqIds) before.push_back(timesPassed(id));
        restartKx();
        ASSERT_TRUE(waitFor([&] { return kxAvailable(); }, 30s)) << "kx did not sign in again";
        // A line after them: kx reads on, and what the sign-in brought came
        // before it.
        const std::string after = ordinaryLine("panliangjia");
        EXPECT_TRUE(waitFor([&] { return storedRow(HistoryKind::Chat, after).has_value(); }, 20s));
        for (std::size_t i = 0; i < seqIds.size(); ++i)
            EXPECT_EQ(timesPassed(seqIds[i]), before[i]) << seqIds[i] << " was delivered again";
    }
};

TEST_F(OversizedRunTest, AColleaguesLinesPastTheBoundsShowAsDroppedAndTheStreamGoesOn) {
    const std::string colleague = "zhaoranyang", other = "panliangjia";
    ASSERT_NO_FATAL_FAILURE(openChat(colleague));
    ASSERT_TRUE(waitForStoredSession(jidOf(colleague)));
    const auto row = sessionRow(jidOf(colleague));
    ASSERT_TRUE(row);
    const std::string name = row->name;

    const std::string big = newId();
    step(
        "a colleague's line of 33 MiB", kBigSpan,
        [&] {
            writeAs(colleague, bigLine(jidOf(m_start.user), "chat", big), big);
            return ordinaryLine(other);
        },
        HistoryKind::Chat, big, HistoryKind::Chat, name);
    captureScreen("oversized-colleague-big");
    EXPECT_NE(lowestLogLine("oversized-colleague-big-log").find(droppedWords(name)), std::string::npos);

    const std::string deep = newId();
    const std::string behind = newId();
    step(
        "a colleague's line nested 1,030 deep", kDeepSpan,
        [&] {
            const std::string to = fullJid();
            pushToUser(deepLine(jidOf(colleague) + "/pc", to, "chat", deep) +
                       plainLine(jidOf(other) + "/pc", to, "chat", behind));
            return behind;
        },
        HistoryKind::Chat, deep, HistoryKind::Chat, name);
    captureScreen("oversized-colleague-deep");
    EXPECT_NE(lowestLogLine("oversized-colleague-deep-log").find(droppedWords(name)), std::string::npos);
    // In the session list as a line of the chat.
    EXPECT_TRUE(sessionShows(jidOf(colleague), droppedWords(name)));

    ASSERT_NO_FATAL_FAILURE(expectNoneDeliveredAgain({big, deep}));
    ASSERT_NO_FATAL_FAILURE(openChat(colleague));
    captureScreen("oversized-colleague-restarted");
    EXPECT_NE(lowestLogLine("oversized-colleague-restarted-log").find(droppedWords(name)), std::string::npos);
}

TEST_F(OversizedRunTest, AStrangersAndAGroupsLinesPastTheBoundsShowAsDroppedInTheirPlaces) {
    const std::string stranger = "visitor.liu", other = "panliangjia";
    const std::string written = " fromnick='Liu Visitor'";

    // A stranger: a chat of its own in the session list, the name marked.
    const std::string big = newId();
    const std::string strangerName = "Liu Visitor " + KXFormat::format(kxText("stranger mark %@"), {stranger});
    step(
        "a stranger's line of 33 MiB", kBigSpan,
        [&] {
            writeAs(stranger, bigLine(jidOf(m_start.user), "chat", big, written), big);
            return ordinaryLine(other);
        },
        HistoryKind::Chat, big, HistoryKind::Chat, strangerName);
    const std::string deep = newId();
    const std::string behind = newId();
    step(
        "a stranger's line nested 1,030 deep", kDeepSpan,
        [&] {
            const std::string to = fullJid();
            pushToUser(deepLine(jidOf(stranger) + "/pc", to, "chat", deep, written) +
                       plainLine(jidOf(other) + "/pc", to, "chat", behind));
            return behind;
        },
        HistoryKind::Chat, deep, HistoryKind::Chat, strangerName);
    EXPECT_TRUE(sessionShows(jidOf(stranger), droppedWords(strangerName)));
    // Counted as the lines they stand for.
    const auto strangerRow = sessionRow(jidOf(stranger));
    EXPECT_EQ(strangerRow ? strangerRow->unread : -1, 2);

    // A member's line into the group, which the service hands to every
    // member; another colleague's ordinary line behind it.
    const std::string member = "zhaoranyang", memberName = "赵然阳";
    const std::string groupBig = newId();
    step(
        "a member's line of 33 MiB into the group", kBigSpan,
        [&] {
            writeAs(member, bigLine(groupAddress(), "groupchat", groupBig), groupBig);
            return ordinaryLine(other);
        },
        HistoryKind::Group, groupBig, HistoryKind::Chat, memberName);
    const std::string groupDeep = newId();
    const std::string groupBehind = newId();
    const std::string occupant = groupAddress() + "/" + memberName + "::" + member;
    step(
        "a member's line nested 1,030 deep into the group", kDeepSpan,
        [&] {
            pushToUser(deepLine(occupant, groupAddress(), "groupchat", groupDeep, " fromnick='" + memberName + "'") +
                       plainLine(jidOf(other) + "/pc", fullJid(), "chat", groupBehind));
            return groupBehind;
        },
        HistoryKind::Group, groupDeep, HistoryKind::Chat, memberName);
    ASSERT_NO_FATAL_FAILURE(openSession(kGroup));
    captureScreen("oversized-group");
    EXPECT_NE(lowestLogLine("oversized-group-log").find(droppedWords(memberName)), std::string::npos);

    ASSERT_NO_FATAL_FAILURE(expectNoneDeliveredAgain({big, deep, groupBig, groupDeep}));
    // The history keeps the words (kx lists no session of a stranger
    // after a start).
    for (const std::string& id : {big, deep}) {
        const auto row = storedRow(HistoryKind::Chat, id);
        EXPECT_TRUE(row && row->content == droppedWords(strangerName)) << id;
    }
}

}  // namespace
