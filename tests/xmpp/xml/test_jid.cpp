/*
 * Checks how JID splits a text into user name, server and resource, and how it builds the bare and
 * full forms from them. Tables give the expected parts for a fresh parse; further tests parse
 * again into a used object, call the setters and compare objects. Input and expected texts mostly
 * pass through sd(), so both sides use the same service domain. Parsing into a used object starts
 * from its current parts, so the order of the setJid calls matters there.
 */
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"

#include "tests/xmpp/servicedomaintext.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string>

using xmpp::JID;

namespace {

// server is the one in effect, serverRaw the one the JID holds as given: "u/R" has the service
// domain as its server but an empty raw one.
struct JidCase {
    const char* text;
    const char* username;
    const char* server;
    const char* serverRaw;
    const char* resource;
    const char* bare;
    const char* full;
};

// Does not look at c.text, which is why callers that have already parsed leave it empty.
void expectParts(const JID& j, const JidCase& c) {
    EXPECT_EQ(j.username(), sd(c.username));
    EXPECT_EQ(j.server(), sd(c.server));
    EXPECT_EQ(j.serverRaw(), sd(c.serverRaw));
    EXPECT_EQ(j.resource(), sd(c.resource));
    EXPECT_EQ(j.bare(), sd(c.bare));
    EXPECT_EQ(j.full(), sd(c.full));
}

TEST(JID, ParsesByTheServiceRules) {
    const JidCase cases[] = {
        // text            username      server      raw        resource  bare            full
        {"", "", "", "", "", "", ""},
        {"u", "u", "SD", "", "", "u@SD", "u@SD"},
        {"SD", "", "SD", "", "", "SD", "SD"},
        {"u@SD", "u", "SD", "", "", "u@SD", "u@SD"},
        // A mail-form account name on another domain is one user name.
        {"u@other.org", "u@other.org", "SD", "", "", "u@other.org@SD", "u@other.org@SD"},
        // With a resource a foreign server stays.
        {"u@other.org/R", "u", "other.org", "other.org", "R", "u@other.org", "u@other.org/R"},
        {"u/R", "u", "SD", "", "R", "u@SD", "u@SD/R"},
        {"u@SD/", "u", "SD", "SD", "", "u@SD", "u@SD"},
        {"u@/R", "u", "SD", "", "R", "u@SD", "u@SD/R"},
        // The resource is everything after the first "/", "@" and "/" included;
        // only the text before it is an address.
        {"x/y@z", "x", "SD", "", "y@z", "x@SD", "x@SD/y@z"},
        {"x/y@z/w", "x", "SD", "", "y@z/w", "x@SD", "x@SD/y@z/w"},
        {"u@d.org/r/s@t", "u", "d.org", "d.org", "r/s@t", "u@d.org", "u@d.org/r/s@t"},
        {"a@b@c/R", "a", "b@c", "b@c", "R", "a@b@c", "a@b@c/R"},
        {"u@", "u@", "SD", "", "", "u@@SD", "u@@SD"},
        {"@SD", "", "SD", "", "", "SD", "SD"},
        {"a#b@SD", "a#b", "SD", "", "", "a#b@SD", "a#b@SD"},
        {"SD/R", "SD", "SD", "", "R", "SD@SD", "SD@SD/R"},
        {"/R", "", "SD", "", "R", "SD", "SD/R"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(sd(c.text));
        const JID j(sd(c.text));
        expectParts(j, c);
        EXPECT_EQ(j.hasServer(), !j.server().empty());
    }
    EXPECT_FALSE(JID("").hasServer());
}

TEST(JID, ServiceDomainIsComparedWithCase) {
    std::string other = xmpp::SERVICE_DOMAIN;
    for (char& ch : other) {
        // The character functions need a value in the unsigned char range; a negative char would
        // be undefined behaviour.
        const auto u = static_cast<unsigned char>(ch);
        ch = static_cast<char>(std::isupper(u) ? std::tolower(u) : std::toupper(u));
    }
    if (other == xmpp::SERVICE_DOMAIN) GTEST_SKIP() << "service domain has no letters";
    const JID j("u@" + other);
    // With its case swapped the domain counts as foreign, and without a resource the whole text
    // then becomes the user name.
    EXPECT_EQ(j.username(), "u@" + other);
    EXPECT_EQ(j.server(), xmpp::SERVICE_DOMAIN);
    EXPECT_EQ(JID(other).username(), other);
}

TEST(JID, ParsingAgainKeepsWhatTheTextDoesNotAssign) {
    JID j(sd("me@SD/R"));
    // The new text has no resource, so "R" from the first parse stays and shows up in the full
    // form.
    j.setJid(sd("u@SD"));
    expectParts(j, {"", "u", "SD", "SD", "R", "u@SD", "u@SD/R"});

    JID foreign("u@d.org/R");
    // Assigns the user name only; the foreign server is kept and not replaced by the service
    // domain.
    foreign.setJid("v");
    expectParts(foreign, {"", "v", "d.org", "d.org", "R", "v@d.org", "v@d.org/R"});
    // The service domain alone assigns nothing here: user "v" and server "d.org" both stay.
    foreign.setJid(xmpp::SERVICE_DOMAIN);
    expectParts(foreign, {"", "v", "d.org", "d.org", "R", "v@d.org", "v@d.org/R"});
    foreign.setJid("w/S");
    expectParts(foreign, {"", "w", "d.org", "d.org", "S", "w@d.org", "w@d.org/S"});

    // The binding result replaces every part.
    foreign.setJid(sd("me@SD/home"));
    expectParts(foreign, {"", "me", "SD", "SD", "home", "me@SD", "me@SD/home"});
    // Empty text is the exception to the keeping rule: it clears every part.
    foreign.setJid("");
    expectParts(foreign, {"", "", "", "", "", "", ""});
}

TEST(JID, SettersKeepBareAndFullInStep) {
    JID j;
    j.setUsername("u");
    // A user name without a server keeps its "@"; only an empty user name drops it, as the last
    // check shows.
    EXPECT_EQ(j.bare(), "u@");
    EXPECT_FALSE(j.hasServer());
    j.setServer("d.org");
    j.setResource("r");
    expectParts(j, {"", "u", "d.org", "d.org", "r", "u@d.org", "u@d.org/r"});
    j.setServer("");
    expectParts(j, {"", "u", "", "", "r", "u@", "u@/r"});
    j.setUsername("");
    j.setServer("d.org");
    j.setResource("");
    expectParts(j, {"", "", "d.org", "d.org", "", "d.org", "d.org"});
}

TEST(JID, EqualityComparesFullTexts) {
    // The raw servers differ here, given in the first and empty in the second, but equality does
    // not look at them.
    EXPECT_EQ(JID(sd("u@SD/a")), JID("u/a"));
    EXPECT_NE(JID("u/a"), JID("u/b"));
    EXPECT_EQ(JID("u/a").bare(), JID("u/b").bare());
    JID copy = JID("u@d.org/r");
    EXPECT_EQ(copy.serverRaw(), "d.org");
}

TEST(JID, PreparationLeavesTextsUnchanged) {
    // The "@", "/", space and multi-byte character show that these functions neither split, fold
    // case nor reject anything.
    for (const std::string s : {"", "Ab C", "\xe4\xb8\xad@x/Y"}) {
        EXPECT_EQ(xmpp::prepareNode(s), s);
        EXPECT_EQ(xmpp::prepareDomain(s), s);
        EXPECT_EQ(xmpp::prepareResource(s), s);
        EXPECT_EQ(xmpp::prepareHostName(s), s);
    }
}

}  // namespace
