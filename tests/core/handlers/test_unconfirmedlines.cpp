// The list of sent lines that wait for their confirmation: what counts as a
// line, what a confirmation takes off, which lines a lost connection leaves
// to be sent again (as sent, or from their request), for which account, how
// long a line waits with a service that confirms and with one that does not,
// which lines show as not yet sent, what the journal is told (with the
// history's storage awaited, too), and the lines held for the history's
// word. With a service that confirms nothing, a line goes once the server
// answered a request sent after it on its stream.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/handlers/linejournal.h"
#include "core/handlers/unconfirmedlines.h"
#include "tests/support/temphome.h"
#include "xmpp/xml/tag.h"

namespace {

using namespace std::chrono_literals;
using TimePoint = UnconfirmedLines::TimePoint;

std::unique_ptr<xmpp::Tag> line(const std::string& seqId, const std::string& body = "hello") {
    auto tag = std::make_unique<xmpp::Tag>("message", "type", "chat");
    tag->setAttribute("seq_id", seqId);
    new xmpp::Tag(tag.get(), "body", body);
    return tag;
}

SentLine request(const std::string& seqId, const std::string& account = "me@d") {
    SentLine sent;
    sent.kind = SentLine::Kind::Chat;
    sent.account = account;
    sent.message.id = seqId;
    sent.message.target = "peer@d";
    sent.message.body = "typed " + seqId;
    return sent;
}

// "s:<id>" for a stanza to send again, "r:<id>" for a request.
std::vector<std::string> again(std::vector<UnconfirmedLines::Again> lines) {
    std::vector<std::string> ids;
    for (const auto& l : lines)
        ids.push_back(l.stanza ? "s:" + l.stanza->attributeValue("seq_id") : "r:" + l.request->seqId());
    return ids;
}

const TimePoint t0 = TimePoint(1000s);

TEST(UnconfirmedLinesTest, OnlyMessagesWithASeqIdAndABodyAreLines) {
    auto receipt = std::make_unique<xmpp::Tag>("message");
    receipt->setAttribute("seq_id", "r");
    new xmpp::Tag(receipt.get(), "confirm", "xmlns", "netvela:confirm:message");
    auto iq = std::make_unique<xmpp::Tag>("iq");
    iq->setAttribute("seq_id", "i");
    new xmpp::Tag(iq.get(), "body", "x");
    const struct {
        const char* name;
        std::unique_ptr<xmpp::Tag> tag;
        bool isLine;
    } cases[] = {{"chat", line("a"), true},
                 {"no seq_id", line(""), false},
                 {"empty body", line("b", ""), false},
                 {"receipt", std::move(receipt), false},
                 {"iq", std::move(iq), false}};
    UnconfirmedLines lines;
    for (const auto& c : cases) {
        EXPECT_EQ(UnconfirmedLines::isLine(*c.tag), c.isLine) << c.name;
        EXPECT_TRUE(lines.sent("me@d", *c.tag, t0)) << c.name;
    }
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.contains("a"));
}

// A service not known to confirm: a request for an answer covers the lines
// sent on the connection before it, and its answer takes them off; lines
// sent after it wait for the next request. A line whose stream ended before
// its answer waits for the next connection of its account, and goes again
// there once, as sent.
TEST(UnconfirmedLinesTest, WithAPlainServiceTheLinesBeforeAnAnsweredRequestGoAndTheOthersWaitForTheNextConnection) {
    UnconfirmedLines lines;
    EXPECT_EQ(lines.askAnswer(), 0u) << "never connected";
    ASSERT_TRUE(again(lines.connected("me@d")).empty());
    const auto first = lines.connection();
    EXPECT_EQ(lines.askAnswer(), 0u) << "nothing sent";
    lines.sent("me@d", *line("a"), t0);
    lines.sent("me@d", *line("b"), t0);
    const auto ab = lines.askAnswer();
    ASSERT_NE(ab, 0u);
    EXPECT_EQ(lines.askAnswer(), 0u) << "asked already";
    lines.sent("me@d", *line("c"), t0 + 1s);
    const auto c = lines.askAnswer();
    ASSERT_GT(c, ab);
    lines.sent("me@d", *line("d"), t0 + 2s);
    lines.answered(first, ab);
    EXPECT_FALSE(lines.contains("a"));
    EXPECT_FALSE(lines.contains("b"));
    EXPECT_TRUE(lines.contains("c")) << "sent after the request that was answered";
    EXPECT_TRUE(lines.contains("d"));
    EXPECT_EQ(lines.askAnswer(), c + 1) << "d went after the last request";
    EXPECT_EQ(lines.askAnswer(), 0u);
    EXPECT_EQ(lines.askAnswer(true), c + 1) << "asked again: the mark of the latest line";

    // The stream ends before the answers: a late one takes nothing.
    lines.sent("other@d", *line("someone else's"), t0 + 3s);
    lines.lost(t0 + 4s);
    lines.answered(first, c);
    EXPECT_TRUE(lines.contains("c"));
    EXPECT_EQ(lines.askAnswer(true), 0u) << "no stream to ask on";
    lines.sent("me@d", *line("typed while down"), t0 + 5s);
    EXPECT_EQ(again(lines.connected("me@d")), (std::vector<std::string>{"s:c", "s:d", "s:typed while down"}));
    EXPECT_EQ(lines.size(), 3u) << "another account's line is dropped";

    // On the next connection: an answer of the earlier one takes nothing,
    // and the lines wait until they went again and a request after them is
    // answered.
    const auto second = lines.connection();
    ASSERT_NE(second, first);
    lines.answered(first, c + 100);
    EXPECT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines.askAnswer(), 0u) << "none of them went on this connection yet";
    for (const char* id : {"c", "d", "typed while down"}) EXPECT_TRUE(lines.sent("me@d", *line(id), t0 + 10s));
    const auto all = lines.askAnswer();
    ASSERT_NE(all, 0u);
    lines.answered(second, all);
    EXPECT_EQ(lines.size(), 0u);
}

// What an answer takes off: nothing once the service is known to confirm,
// whether that was known when the request went or learnt before its answer
// came (the organisation's service answers its own queries first), and
// nothing of a line that never reached a socket.
TEST(UnconfirmedLinesTest, AnAnswerTakesOffOnlyLinesOfAServiceNotKnownToConfirm) {
    enum class Sign { Never, BeforeTheRequest, BeforeTheAnswer, ByAConfirmation };
    const struct {
        const char* name;
        Sign sign;
        bool taken;
    } rows[] = {
        {"a plain server", Sign::Never, true},
        {"known to confirm before the request", Sign::BeforeTheRequest, false},
        {"known to confirm before the answer", Sign::BeforeTheAnswer, false},
        {"a confirmation of the service's before the answer", Sign::ByAConfirmation, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        UnconfirmedLines lines;
        lines.connected("me@d");
        if (row.sign == Sign::BeforeTheRequest) lines.serviceConfirms();
        lines.handedOver(request("never left"), t0);
        lines.sent("me@d", *line("x"), t0);
        auto mark = lines.askAnswer();
        EXPECT_EQ(mark != 0, row.sign != Sign::BeforeTheRequest) << "a request is asked for";
        if (mark == 0) mark = 1000;
        if (row.sign == Sign::BeforeTheAnswer) lines.serviceConfirms();
        if (row.sign == Sign::ByAConfirmation) lines.confirmed("an earlier line");
        lines.answered(lines.connection(), mark);
        EXPECT_EQ(lines.contains("x"), !row.taken);
        EXPECT_TRUE(lines.contains("never left"));
    }
}

// Once a confirmation came for the account, a line waits for its own, also
// across a loss and for longer than the window; a line never handed to a
// socket waits with any service; a second copy to the same connection is
// not sent.
TEST(UnconfirmedLinesTest, WithAConfirmingServiceEveryLineWaitsForItsOwnConfirmation) {
    UnconfirmedLines lines;
    lines.connected("me@d");
    lines.sent("me@d", *line("receipted"), t0);
    lines.confirmed("receipted", /*byService=*/false);
    EXPECT_FALSE(lines.contains("receipted"));
    EXPECT_FALSE(lines.confirms()) << "a receiving client's receipt tells nothing of the service";
    lines.sent("me@d", *line("confirmed"), t0);
    lines.confirmed("confirmed");
    ASSERT_TRUE(lines.confirms());
    lines.handedOver(request("queued"), t0 + 1s);
    EXPECT_TRUE(lines.sent("me@d", *line("queued"), t0 + 2s));
    EXPECT_FALSE(lines.sent("me@d", *line("queued"), t0 + 3s)) << "the connection has it already";
    lines.handedOver(request("never left"), t0 + 4s);
    lines.answered(lines.connection(), 1000);
    lines.lost(t0 + 1000s);
    EXPECT_EQ(again(lines.connected("me@d")), (std::vector<std::string>{"s:queued", "r:never left"}));
    EXPECT_TRUE(lines.sent("me@d", *line("queued"), t0 + 1001s)) << "a new connection takes it again";
    lines.confirmed("queued");
    EXPECT_EQ(lines.requests("me@d").size(), 1u);
    EXPECT_EQ(lines.requests("me@d")[0].seqId(), "never left");
    // Another account learns anew whether its service confirms.
    lines.connected("other@d");
    EXPECT_FALSE(lines.confirms());
    EXPECT_EQ(lines.size(), 0u);
}

// What is shown as not yet sent, and when the set is announced: a line
// that has not left, or after which the stream said nothing (whether or not
// the service confirms lines), and with a confirming service one not
// confirmed in time. The same lines bring the keep-alive's ping early.
TEST(UnconfirmedLinesTest, PendingAreLinesThatNeverLeftOrMetSilenceAndWithAConfirmingServiceLinesNotConfirmed) {
    const auto wait = UnconfirmedLines::kPendingAfter;
    struct Case {
        const char* name;
        bool confirming;
        bool left;   // handed to the socket of the current connection
        bool heard;  // the stream said something after the line went
        bool down;   // the connection was lost since
        std::chrono::seconds waited;
        bool pending;
        bool pings;  // the line asks for a ping 5 s after it went
    } cases[] = {
        {"just handed over", false, false, false, false, wait - 1s, false, false},
        {"never left, plain service", false, false, false, false, wait, true, false},
        {"never left, confirming service", true, false, false, false, wait, true, false},
        {"left, plain service, answered since", false, true, true, false, wait + 30s, false, false},
        {"left, plain service, silent since, in time", false, true, false, false, wait - 1s, false, true},
        {"left, plain service, silent since", false, true, false, false, wait, true, true},
        {"left, confirming service, in time", true, true, true, false, wait - 1s, false, true},
        {"left, confirming service, late", true, true, true, false, wait, true, true},
        {"left, confirming service, silent since", true, true, false, false, wait, true, true},
        {"left on a lost connection, plain service", false, true, true, true, wait, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UnconfirmedLines lines;
        lines.connected("me@d");
        lines.heard(t0 - 1s);
        if (c.confirming) lines.confirmed("earlier");
        lines.handedOver(request("x"), t0);
        if (c.left) lines.sent("me@d", *line("x"), t0);
        if (c.heard) lines.heard(t0 + 100ms);
        if (c.down) lines.lost(t0 + 1s);
        EXPECT_EQ(lines.pending(t0 + c.waited), c.pending ? std::vector<std::string>{"x"} : std::vector<std::string>{});
        EXPECT_EQ(lines.waitingSentBefore(t0 + 1ms), c.pings);
        EXPECT_FALSE(lines.waitingSentBefore(t0)) << "sent at that moment, not before";
    }

    UnconfirmedLines lines;
    lines.connected("me@d");
    lines.confirmed("earlier");
    EXPECT_FALSE(lines.pendingChange(t0)) << "nothing pending: nothing to announce";
    lines.takeIn({request("from the last run")}, t0);
    lines.handedOver(request("new"), t0);
    EXPECT_TRUE(lines.changeDue(t0));
    EXPECT_EQ(lines.pendingChange(t0), (std::vector<std::string>{"from the last run"})) << "taken in: pending at once";
    EXPECT_FALSE(lines.changeDue(t0 + wait - 1s));
    EXPECT_TRUE(lines.changeDue(t0 + wait)) << "\"new\" turns pending";
    EXPECT_EQ(lines.pendingChange(t0 + wait), (std::vector<std::string>{"from the last run", "new"}));
    EXPECT_FALSE(lines.pendingChange(t0 + wait + 1s));
    lines.heard(t0 + wait + 1s);
    EXPECT_FALSE(lines.changeDue(t0 + wait + 1s)) << "a confirming service's marks stay until the confirmation";
    lines.confirmed("from the last run");
    EXPECT_TRUE(lines.changeDue(t0 + wait + 1s));
    EXPECT_EQ(lines.pendingChange(t0 + wait + 1s), (std::vector<std::string>{"new"}));
}

// A service that answered the organisation's own queries confirms every
// line it passes on: a line it dropped is marked at kPendingAfter though the
// stream answers (the ping the line brought), with no line confirmed
// before; a plain service's answered line is not. Another account learns
// anew.
TEST(UnconfirmedLinesTest, ALineAServiceKnownToConfirmDroppedIsMarkedThoughTheStreamAnswers) {
    const auto wait = UnconfirmedLines::kPendingAfter;
    for (const bool known : {true, false}) {
        SCOPED_TRACE(known ? "known to confirm" : "plain");
        UnconfirmedLines lines;
        lines.connected("me@d");
        if (known) lines.serviceConfirms();
        EXPECT_EQ(lines.confirms(), known);
        lines.handedOver(request("dropped"), t0);
        lines.sent("me@d", *line("dropped"), t0);
        lines.heard(t0 + 5s);
        EXPECT_TRUE(lines.pending(t0 + wait - 1s).empty());
        EXPECT_EQ(lines.pendingChange(t0 + wait),
                  known ? std::vector<std::string>{"dropped"} : std::optional<std::vector<std::string>>{});
        lines.heard(t0 + wait + 1s);
        EXPECT_EQ(lines.pending(t0 + wait + 1s).size(), known ? 1u : 0u) << "the stream answering changes nothing";
        lines.connected("other@d");
        EXPECT_FALSE(lines.confirms());
    }
}

// Whoever keeps the user's lines hears of each that arrived (confirmed by
// the service or a receiver, also one an earlier run sent; answered by a
// plain service), and of none dropped for room.
TEST(UnconfirmedLinesTest, TheLinesThatArrivedAreTold) {
    struct Arrivals : SentLineArrivals {
        void sentLinesArrived(const std::vector<std::string>& seqIds) override {
            told.insert(told.end(), seqIds.begin(), seqIds.end());
        }
        std::vector<std::string> told;
    } arrivals;
    UnconfirmedLines lines;
    lines.setArrivals(&arrivals);
    lines.connected("me@d");
    lines.sent("me@d", *line("by the service"), t0);
    lines.sent("me@d", *line("by the receiver"), t0);
    lines.sent("me@d", *line("answered"), t0);
    lines.confirmed("by the service", false);
    lines.confirmed("by the receiver", false);
    lines.confirmed("of an earlier run", false);
    lines.answered(lines.connection(), lines.askAnswer());
    EXPECT_EQ(arrivals.told,
              (std::vector<std::string>{"by the service", "by the receiver", "of an earlier run", "answered"}));
    arrivals.told.clear();
    for (std::size_t n = 0; n <= UnconfirmedLines::kMaxLines; ++n) lines.handedOver(request(std::to_string(n)), t0);
    EXPECT_FALSE(lines.contains("0")) << "the oldest went for room";
    EXPECT_TRUE(arrivals.told.empty()) << "a line dropped for room did not arrive";
}

// With a service not known to confirm, the mark of a line the stream was
// silent after goes with the first read, and the set is announced again.
TEST(UnconfirmedLinesTest, AMarkForSilenceGoesWhenTheStreamIsHeardFrom) {
    const auto wait = UnconfirmedLines::kPendingAfter;
    UnconfirmedLines lines;
    lines.connected("me@d");
    lines.sent("me@d", *line("quiet"), t0);
    EXPECT_FALSE(lines.pendingChange(t0));
    EXPECT_TRUE(lines.changeDue(t0 + wait));
    EXPECT_EQ(lines.pendingChange(t0 + wait), (std::vector<std::string>{"quiet"}));
    EXPECT_FALSE(lines.changeDue(t0 + wait + 1s));
    lines.heard(t0 + wait + 2s);
    EXPECT_TRUE(lines.changeDue(t0 + wait + 2s)) << "the read changes the set";
    EXPECT_EQ(lines.pendingChange(t0 + wait + 2s), std::vector<std::string>{});
    lines.heard(t0 + wait + 3s);
    EXPECT_FALSE(lines.changeDue(t0 + wait + 3s)) << "nothing marked: reads change nothing";
}

// The journal hears of every line of its account that goes, and of no other.
TEST(UnconfirmedLinesTest, LinesThatGoAreErasedFromTheJournalOfTheirAccount) {
    TempFolder folder("kx-unconfirmed");
    const std::string path = folder.path() + "/" + LineJournal::kFileName;
    auto journal = LineJournal::open(path, "me", "me@d");
    ASSERT_TRUE(journal);
    UnconfirmedLines lines;
    lines.useJournal(journal);
    lines.connected("me@d");
    for (const char* id : {"confirmed", "answered", "kept"}) {
        lines.handedOver(request(id), t0);
        journal->write(request(id));
    }
    lines.sent("me@d", *line("answered"), t0);
    lines.sent("me@d", *line("kept"), t0 + 50s);
    lines.confirmed("confirmed");
    lines.answered(lines.connection(), 1000);
    journal->flush();
    ASSERT_EQ(LineJournal::readLines(path, "me", "me@d").size(), 2u) << "answered with a confirming service";
    // Answered with a plain service: a fresh list has seen no confirmation.
    UnconfirmedLines plain;
    plain.useJournal(journal);
    plain.connected("me@d");
    plain.sent("me@d", *line("answered"), t0);
    plain.answered(plain.connection(), plain.askAnswer());
    journal->flush();
    const auto left = LineJournal::readLines(path, "me", "me@d");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0].seqId(), "kept");
}

// With a history that keeps the user's own lines, a line leaves the
// journal only once it is both confirmed (or given up) and stored: a process
// killed between the two leaves it to the next sign-in, which takes it in.
// Without one, it leaves at its confirmation.
TEST(UnconfirmedLinesTest, WithStorageAwaitedALineLeavesTheJournalOnceConfirmedAndStored) {
    enum class Step { Sent, Stored, Confirmed, Answered };
    struct Then {
        Step step;
        bool held;  // the journal's file holds the line after the step
    };
    const struct {
        const char* name;
        bool awaitStorage;
        bool takenIn;  // left by an earlier run, rather than handed over
        std::vector<Then> steps;
    } rows[] = {
        {"stored, then confirmed", true, false, {{Step::Sent, true}, {Step::Stored, true}, {Step::Confirmed, false}}},
        {"confirmed, then stored", true, false, {{Step::Sent, true}, {Step::Confirmed, true}, {Step::Stored, false}}},
        {"confirmed, never stored", true, false, {{Step::Sent, true}, {Step::Confirmed, true}}},
        {"stored before it went", true, false, {{Step::Stored, true}, {Step::Sent, true}, {Step::Confirmed, false}}},
        {"answered by a plain service, then stored",
         true,
         false,
         {{Step::Sent, true}, {Step::Answered, true}, {Step::Stored, false}}},
        {"taken in, confirmed, then stored", true, true, {{Step::Confirmed, true}, {Step::Stored, false}}},
        {"taken in and confirmed, never stored", true, true, {{Step::Sent, true}, {Step::Confirmed, true}}},
        {"no storage awaited: confirmed", false, false, {{Step::Sent, true}, {Step::Confirmed, false}}},
        {"no storage awaited: taken in and confirmed", false, true, {{Step::Confirmed, false}}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempFolder folder("kx-unconfirmed-stored");
        const std::string path = folder.path() + "/" + LineJournal::kFileName;
        if (row.takenIn) {
            auto earlier = LineJournal::open(path, "me", "me@d");
            ASSERT_TRUE(earlier);
            earlier->write(request("a"));
            earlier->flush();
        }
        auto journal = LineJournal::open(path, "me", "me@d");
        ASSERT_TRUE(journal);
        UnconfirmedLines lines;
        lines.useJournal(journal);
        lines.awaitStorage(row.awaitStorage);
        lines.connected("me@d");
        if (row.takenIn) {
            ASSERT_EQ(journal->takenIn().size(), 1u);
            lines.takeIn(journal->takenIn(), t0);
        } else {
            lines.handedOver(request("a"), t0);
            journal->write(request("a"));
        }
        bool held = true;
        for (const auto& then : row.steps) {
            switch (then.step) {
            case Step::Sent: lines.sent("me@d", *line("a"), t0); break;
            case Step::Stored: lines.stored({"a"}); break;
            case Step::Confirmed: lines.confirmed("a"); break;
            case Step::Answered:
                // The server answered a request sent after the line.
                lines.answered(lines.connection(), lines.askAnswer());
                ASSERT_FALSE(lines.contains("a"));
                break;
            }
            journal->flush();
            held = then.held;
            EXPECT_EQ(LineJournal::readLines(path, "me", "me@d").size(), held ? 1u : 0u)
                << "after step " << static_cast<int>(&then - row.steps.data());
        }
        // The process ends: the next sign-in takes in what the file holds.
        lines.clear();
        journal.reset();
        const auto reopened = LineJournal::open(path, "me", "me@d");
        ASSERT_TRUE(reopened);
        ASSERT_EQ(reopened->takenIn().size(), held ? 1u : 0u);
        if (held) {
            EXPECT_EQ(reopened->takenIn()[0].message.body, "typed a");
        }
    }
}

// Lines taken in for the history's word: none goes to a connection or is
// shown as pending until the history has spoken; a line released goes (and,
// stored, leaves the journal at its confirmation), a line the history holds
// as confirmed is forgotten unsent and erased from the journal, and only a
// held line is released (once).
TEST(UnconfirmedLinesTest, LinesHeldForTheHistorysWordGoOnlyOnceReleased) {
    TempFolder folder("kx-unconfirmed-held");
    const std::string path = folder.path() + "/" + LineJournal::kFileName;
    {
        auto earlier = LineJournal::open(path, "me", "me@d");
        ASSERT_TRUE(earlier);
        for (const char* id : {"goes", "confirmed long ago"}) earlier->write(request(id));
        earlier->flush();
    }
    auto journal = LineJournal::open(path, "me", "me@d");
    ASSERT_TRUE(journal);
    UnconfirmedLines lines;
    lines.useJournal(journal);
    lines.awaitStorage(true);
    lines.takeIn(journal->takenIn(), t0, true);
    lines.handedOver(request("typed now"), t0);
    EXPECT_EQ(again(lines.connected("me@d")), (std::vector<std::string>{"r:typed now"})) << "held lines wait";
    EXPECT_EQ(lines.pending(t0 + 1h), (std::vector<std::string>{"typed now"})) << "held lines are not marked";

    lines.settledByHistory("confirmed long ago");
    EXPECT_FALSE(lines.contains("confirmed long ago"));
    EXPECT_FALSE(lines.release("typed now", true)) << "not held: on its way already";
    EXPECT_FALSE(lines.release("unknown", true));
    const auto released = lines.release("goes", true);
    ASSERT_TRUE(released);
    EXPECT_EQ(released->message.body, "typed goes");
    EXPECT_FALSE(lines.release("goes", true)) << "released once";
    EXPECT_EQ(lines.pending(t0), (std::vector<std::string>{"goes"})) << "it waited across a restart";
    EXPECT_EQ(again(lines.connected("me@d")), (std::vector<std::string>{"r:goes", "r:typed now"}));
    journal->flush();
    std::vector<std::string> left;
    for (const auto& line : LineJournal::readLines(path, "me", "me@d")) left.push_back(line.seqId());
    EXPECT_EQ(left, std::vector<std::string>{"goes"}) << "the confirmed line erased at once";
    lines.confirmed("goes");
    journal->flush();
    EXPECT_TRUE(LineJournal::readLines(path, "me", "me@d").empty()) << "stored and confirmed";
}

TEST(UnconfirmedLinesTest, TheListIsBounded) {
    UnconfirmedLines lines;
    lines.lost(t0);
    const std::size_t count = UnconfirmedLines::kMaxLines + 5;
    for (std::size_t i = 0; i < count; ++i) lines.sent("me@d", *line(std::to_string(i)), t0);
    EXPECT_EQ(lines.size(), UnconfirmedLines::kMaxLines);
    EXPECT_FALSE(lines.contains("4"));
    EXPECT_TRUE(lines.contains("5"));
    EXPECT_TRUE(lines.contains(std::to_string(count - 1)));
}

}  // namespace
