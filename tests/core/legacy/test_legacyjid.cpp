// The earlier handlers' JID value and the toolkit base's JID helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/xmpptoolbase.h"
#include "core/legacy/kxxmppjid.h"
#include "xmpp/xml/servicedomain.h"

namespace {

using LegacyJidText = std::optional<std::string>;
// Expected texts are built from the same constant the library uses. "@" + kJidDomain acts as the
// marker that ends the account part, so an account may itself hold an "@".
const std::string kJidDomain = xmpp::SERVICE_DOMAIN;
// Absent differs from empty: "u/" has resource "" and forms "u@<domain>/", while "u" has none and
// forms "u@<domain>/vudaz2008".
const LegacyJidText kNone = std::nullopt;

// One text and the parts expected from it. kNone as server means the text names no server; the
// loop below then expects the default one.
struct ParseCase {
    const char* name;
    LegacyJidText text;
    // user holds the account form with "@", while bare and full hold the carried form with "#":
    // "u@c" as user becomes "u#c@<domain>" in bare.
    LegacyJidText user, server, resource, bare, full;
};

TEST(KXXmppJIDTest, ParsesTextsIntoAccountFormAndFormsBareAndFull) {
    const std::vector<ParseCase> cases = {
        {"mail account with marker", "u@c@" + kJidDomain + "/r", "u@c", "@" + kJidDomain, "r", "u#c@" + kJidDomain,
         "u#c@" + kJidDomain + "/r"},
        {"carried account", "u#c", "u@c", kNone, kNone, "u#c@" + kJidDomain, "u#c@" + kJidDomain + "/vudaz2008"},
        {"user and resource", "u/pc", "u", kNone, "pc", "u@" + kJidDomain, "u@" + kJidDomain + "/pc"},
        {"other domain", "u@c", "u", "@c", kNone, "u@c", "u@c/vudaz2008"},
        {"server only", "@" + kJidDomain, "", "@" + kJidDomain, kNone, "@" + kJidDomain,
         "@" + kJidDomain + "/vudaz2008"},
        {"user only", "u", "u", kNone, kNone, "u@" + kJidDomain, "u@" + kJidDomain + "/vudaz2008"},
        {"empty resource", "u/", "u", kNone, "", "u@" + kJidDomain, "u@" + kJidDomain + "/"},
        {"copy in resource converted", "u@c@" + kJidDomain + "/u@c", "u@c", "@" + kJidDomain, "u#c",
         "u#c@" + kJidDomain, "u#c@" + kJidDomain + "/u#c"},
        {"already carried", "u#c@" + kJidDomain, "u@c", "@" + kJidDomain, kNone, "u#c@" + kJidDomain,
         "u#c@" + kJidDomain + "/vudaz2008"},
        // A "/" before the first "@": user and resource, the "@" is the resource's.
        {"slash before at", "a/b@c", "a", kNone, "b@c", "a@" + kJidDomain, "a@" + kJidDomain + "/b@c"},
        {"slash before marker", "a/b@" + kJidDomain, "a", kNone, "b@" + kJidDomain, "a@" + kJidDomain,
         "a@" + kJidDomain + "/b@" + kJidDomain},
        {"empty", "", kNone, kNone, kNone, kNone, kNone},
        {"absent", kNone, kNone, kNone, kNone, kNone, kNone},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KXXmppJID jid = KXXmppJID::jidWithString(c.text);
        EXPECT_EQ(jid.user(), c.user);
        // server() falls back to the service domain even for an empty or absent text, although
        // bare() and full() then give nothing.
        EXPECT_EQ(jid.server(), c.server ? c.server : LegacyJidText("@" + kJidDomain));
        EXPECT_EQ(jid.resource(), c.resource);
        EXPECT_EQ(jid.bare(), c.bare);
        EXPECT_EQ(jid.full(), c.full);
    }
}

TEST(KXXmppJIDTest, MakersAndSettersStorePartsUntouched) {
    // With server and resource left out, the maker stores both defaults, so resource() itself
    // answers "vudaz2008". Parsing "u" leaves the resource absent, and full() adds it when forming
    // the text.
    const KXXmppJID a = KXXmppJID::jidWithUser(std::string("u@c"));
    EXPECT_EQ(a.user(), "u@c");
    EXPECT_EQ(a.server(), "@" + kJidDomain);
    EXPECT_EQ(a.resource(), "vudaz2008");
    EXPECT_EQ(a.bare(), "u#c@" + kJidDomain);
    EXPECT_EQ(a.full(), "u#c@" + kJidDomain + "/vudaz2008");

    // A server without any "@" gets one put before it: "u" and "srv" join to "u@srv".
    const KXXmppJID b = KXXmppJID::jidWithUser(std::string("u"), std::string("srv"));
    EXPECT_EQ(b.bare(), "u@srv");
    EXPECT_EQ(b.full(), "u@srv/vudaz2008");

    // "#" is not turned back by the makers.
    const KXXmppJID c = KXXmppJID::jidWithUser(std::string("u#c"));
    // Parsing "u#c" would give the user "u@c". bare() is the same for both users, so it cannot
    // tell which form is stored.
    EXPECT_EQ(c.user(), "u#c");
    EXPECT_EQ(c.bare(), "u#c@" + kJidDomain);

    // A server whose "@" is not its first character gets no separator.
    const KXXmppJID d = KXXmppJID::jidWithUser(std::string("u"), std::string("x@y"), kNone);
    // The parts are joined as they stand, "u" + "x@y". The explicit kNone also keeps the default
    // resource out, unlike leaving the argument off.
    EXPECT_EQ(d.bare(), "ux@y");
    EXPECT_EQ(d.resource(), kNone);

    KXXmppJID e;
    // Without a user no text can be formed, even though the server is set and can be read back.
    e.resetUser(kNone, std::string("@srv"));
    EXPECT_EQ(e.server(), "@srv");
    EXPECT_EQ(e.bare(), kNone);
    EXPECT_EQ(e.full(), kNone);
    EXPECT_EQ(e.bareUser(), kNone);
    // The server left out here keeps its earlier value "@srv"; it does not return to the service
    // domain.
    e.resetUser(std::string("v"));
    EXPECT_EQ(e.full(), "v@srv/vudaz2008");
    // An empty resource counts as given, so the slash stays and no default is added.
    e.resetUser(std::string("w"), std::string("q"), std::string(""));
    EXPECT_EQ(e.full(), "w@q/");
    // Parsing a new text replaces the whole value: server "q" and resource "" are gone, and the
    // resource is absent again, not empty.
    e.resetString(std::string("z"));  // clears what was set
    EXPECT_EQ(e.server(), "@" + kJidDomain);
    EXPECT_EQ(e.resource(), kNone);
}

TEST(KXXmppJIDTest, ClassChecksAnswerNothingForEmptyTexts) {
    EXPECT_EQ(KXXmppJID::checkServer(std::string("u")), "@" + kJidDomain);
    EXPECT_EQ(KXXmppJID::checkResource(std::string("u")), kNone);
    // The bare user keeps "#" because it is the part of the bare text before the server; checkUser
    // turns the same text back to "u@c".
    EXPECT_EQ(KXXmppJID::checkBareUser(std::string("u#c")), "u#c");
    EXPECT_EQ(KXXmppJID::checkUser(std::string("u#c")), "u@c");
    EXPECT_EQ(KXXmppJID::checkBare(std::string("u@c@" + kJidDomain + "/r")), "u#c@" + kJidDomain);
    EXPECT_EQ(KXXmppJID::checkFull(std::string("u")), "u@" + kJidDomain + "/vudaz2008");
    // Empty and absent texts must answer alike. checkServer differs here from server() on a parsed
    // empty value, which still gives the default server.
    for (const LegacyJidText& empty : {LegacyJidText(""), kNone}) {
        EXPECT_EQ(KXXmppJID::checkServer(empty), kNone);
        EXPECT_EQ(KXXmppJID::checkResource(empty), kNone);
        EXPECT_EQ(KXXmppJID::checkUser(empty), kNone);
        EXPECT_EQ(KXXmppJID::checkBare(empty), kNone);
        EXPECT_EQ(KXXmppJID::checkFull(empty), kNone);
        EXPECT_EQ(KXXmppJID::checkBareUser(empty), kNone);
    }
}

// In "u@c@<domain>/r" the part before the marker is "u@c", so its "@" becomes "#". "u@c" alone has
// no marker and stays, since it may be user "u" on server "c".
TEST(KXXmppJIDTest, NormalisingConvertsOnlyAPrefixWithAtBeforeTheMarker) {
    const KXXmppJID jid;
    EXPECT_EQ(jid.checkJidStr(std::string("u@c@" + kJidDomain + "/r")), "u#c@" + kJidDomain + "/r");
    EXPECT_EQ(jid.checkJidStr(std::string("u@c")), "u@c");
    EXPECT_EQ(jid.checkJidStr(std::string("u#c@" + kJidDomain)), "u#c@" + kJidDomain);
    EXPECT_EQ(jid.checkJidStr(std::string("")), "");
    EXPECT_EQ(jid.checkJidStr(kNone), kNone);
}

// One writer swaps whole values while readers form texts: every text read
// is one of the two values, never a mixture (each part is read under the
// object's lock, and bare/full read the parts in one step).
TEST(KXXmppJIDTest, ValueSharedBetweenThreadsIsNeverTorn) {
    // The starting value equals the one written in odd rounds, so a reader that runs before the
    // first write also sees one of the two permitted texts.
    KXXmppJID shared = KXXmppJID::jidWithUser(std::string("alice"), std::string("@a.example"), std::string("r1"));
    std::atomic<bool> stop{false};
    std::atomic<int> torn{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop.load()) {
                const LegacyJidText full = shared.full();
                // An absent text also differs from both literals, so a moment without a user would
                // be counted as torn too.
                if (full != "alice@a.example/r1" && full != "bob@b.example/r2") torn.fetch_add(1);
                // The copy is taken while the writer runs, which tests copying under contention.
                // Its bare text is then formed from an object no other thread touches.
                const KXXmppJID copy = shared;
                const LegacyJidText bare = copy.bare();
                if (bare != "alice@a.example" && bare != "bob@b.example") torn.fetch_add(1);
            }
        });
    }
    for (int i = 0; i < 20000; ++i) {
        // Odd rounds set the parts directly and even rounds parse a text, so both ways of
        // replacing the value run against the readers.
        if (i % 2)
            shared.resetUser(std::string("alice"), std::string("@a.example"), std::string("r1"));
        else
            shared.resetString(std::string("bob@b.example/r2"));
    }
    // The readers loop until this flag is set, so it must come before the joins. The count is read
    // after them, when no thread can still add to it.
    stop.store(true);
    for (auto& t : readers) t.join();
    EXPECT_EQ(torn.load(), 0);
}

// ---- XmppToolbase helpers ---------------------------------------------------

class XmppToolbaseHelpersTest : public ::testing::Test {
protected:
    XmppToolbase base;
};

// These readers return plain strings, so an absent part reads as "": "u" gives resource "" here,
// yet its full text still ends in the default resource.
TEST_F(XmppToolbaseHelpersTest, PartReadersFollowTheValueClass) {
    struct Case {
        std::string text, user, server, resource, bare, full, bareUser;
    };
    const std::vector<Case> cases = {
        {"", "", "", "", "", "", ""},
        {"u", "u", "@" + kJidDomain, "", "u@" + kJidDomain, "u@" + kJidDomain + "/vudaz2008", "u"},
        {"u@c@" + kJidDomain, "u@c", "@" + kJidDomain, "", "u#c@" + kJidDomain, "u#c@" + kJidDomain + "/vudaz2008",
         "u#c"},
        {"u#c@" + kJidDomain, "u@c", "@" + kJidDomain, "", "u#c@" + kJidDomain, "u#c@" + kJidDomain + "/vudaz2008",
         "u#c"},
        {"u@other/r", "u", "@other", "r", "u@other", "u@other/r", "u"},
        {"a/b@c", "a", "@" + kJidDomain, "b@c", "a@" + kJidDomain, "a@" + kJidDomain + "/b@c", "a"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(base.userOf(c.text), c.user);
        EXPECT_EQ(base.serverOf(c.text), c.server);
        EXPECT_EQ(base.resourceOf(c.text), c.resource);
        EXPECT_EQ(base.bareOf(c.text), c.bare);
        EXPECT_EQ(base.fullOf(c.text), c.full);
        EXPECT_EQ(base.bareUserOf(c.text), c.bareUser);
    }
    // parseJid hands out the value object itself, where absent can still be told from empty.
    EXPECT_EQ(XmppToolbase::parseJid("").user(), std::nullopt);
    EXPECT_EQ(XmppToolbase::parseJid("u#c/r").user(), "u@c");
}

TEST_F(XmppToolbaseHelpersTest, ComposingFullTextsTakesPartsAsGiven) {
    EXPECT_EQ(base.makeFullJid("u@c"), "u#c@" + kJidDomain + "/vudaz2008");
    EXPECT_EQ(base.makeFullJid("u", "srv"), "u@srv/vudaz2008");
    EXPECT_EQ(base.makeFullJid("u", "@srv"), "u@srv/vudaz2008");
    EXPECT_EQ(base.makeFullJid("u", "@srv", "r"), "u@srv/r");
    // An empty user is accepted and the text starts at the server, whereas the value class forms
    // nothing when the user is absent.
    EXPECT_EQ(base.makeFullJid("", "@srv", "r"), "@srv/r");
    // An empty server is taken as given and not replaced by the service domain. It has no "@" of
    // its own, so one is added: "u" + "@" + "" + "/vudaz2008".
    EXPECT_EQ(base.makeFullJid("u", ""), "u@/vudaz2008");
    EXPECT_EQ(base.makeFullJid("u", "@srv", ""), "u@srv/");

    // Parts left out are taken from the old text; with an empty old text they come from the
    // defaults, as the last of these four lines shows.
    EXPECT_EQ(base.resetJid("a@srv/r", "b"), "b@srv/r");
    EXPECT_EQ(base.resetJid("a@srv/r", "b", "@other"), "b@other/r");
    EXPECT_EQ(base.resetJid("a@srv/r", "b", "@other", "s"), "b@other/s");
    EXPECT_EQ(base.resetJid("", "b"), "b@" + kJidDomain + "/vudaz2008");

    EXPECT_EQ(base.completeJid(""), "");
    EXPECT_EQ(base.completeJid("u"), "u@" + kJidDomain);
    // An "@" anywhere leaves the text unchanged, even when it stands in the resource as here.
    EXPECT_EQ(base.completeJid("u/r@"), "u/r@");
}

TEST_F(XmppToolbaseHelpersTest, CuttingAtTheFirstSeparator) {
    struct Case {
        std::string text, separator, before, after;
    };
    // When the separator is not found, both functions return the whole text, so textAfter giving
    // "abc" does not prove a cut. "abc/" gives "" because the cut took place. An empty separator
    // counts as not found, although std::string::find would place it at 0.
    const std::vector<Case> cases = {
        {"a::b::c", "::", "a", "b::c"}, {"abc", "", "abc", "abc"}, {"abc", "x", "abc", "abc"},
        {"abc/", "/", "abc", ""},       {"/abc", "/", "", "abc"},  {"", "/", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " | " + c.separator);
        EXPECT_EQ(base.textBefore(c.text, c.separator), c.before);
        EXPECT_EQ(base.textAfter(c.text, c.separator), c.after);
    }
}

}  // namespace
