// The list of sent lines that wait for their confirmation: what counts as a
// line, what a confirmation takes off, which lines a lost connection leaves
// to be sent again, and for which account.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/handlers/unconfirmedlines.h"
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

std::vector<std::string> seqIds(const std::vector<std::unique_ptr<xmpp::Tag>>& tags) {
    std::vector<std::string> ids;
    for (const auto& tag : tags) ids.push_back(tag->attributeValue("seq_id"));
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
        lines.sent("me@d", *c.tag, t0);
    }
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.contains("a"));
}

TEST(UnconfirmedLinesTest, ALostConnectionKeepsTheUnconfirmedLinesOfTheWindowForTheSameAccount) {
    UnconfirmedLines lines;
    lines.sent("me@d", *line("old"), t0);
    lines.sent("me@d", *line("confirmed"), t0 + 50s);
    lines.sent("me@d", *line("recent"), t0 + 55s);
    lines.sent("other@d", *line("someone else's"), t0 + 56s);
    lines.sent("me@d", *line("last"), t0 + 70s);
    lines.confirmed("confirmed");
    lines.confirmed("never sent");
    // Lost 61 s after "old" was sent: it had its time to be confirmed.
    lines.lost(t0 + 61s);
    EXPECT_FALSE(lines.contains("old"));
    // While the connection stays lost, nothing ages out, and the copy kept
    // is the stanza as sent.
    lines.lost(t0 + 900s);
    lines.sent("me@d", *line("typed while down", "still here"), t0 + 950s);
    auto resend = lines.takeForResend("me@d");
    EXPECT_EQ(seqIds(resend), (std::vector<std::string>{"recent", "last", "typed while down"}));
    EXPECT_EQ(resend.back()->toXml(), line("typed while down", "still here")->toXml());
    EXPECT_EQ(lines.size(), 0u) << "another account's lines are dropped";

    // Sent again, a line waits once more, and ages out while the stream is up.
    for (auto& tag : resend) lines.sent("me@d", *tag, t0 + 1000s);
    lines.sent("me@d", *line("recent"), t0 + 1001s);
    EXPECT_EQ(lines.size(), 3u) << "a line sent again replaces its entry";
    lines.sent("me@d", *line("next"), t0 + 1062s);
    EXPECT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines.contains("next"));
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
