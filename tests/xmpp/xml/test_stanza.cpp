/*
 * Checks how an element tree becomes a classified Stanza and how stanzas are written back as XML.
 * Most tests describe a tree with El, turn it into Tag objects with buildTag and read the result
 * through classify, which keeps a copy and drops the source. Other tests start from the Stanza
 * builders, or send text through a Parser and a collector, and compare the exact output. A stanza
 * made by name needs its attributes set before finalize(), because classification happens once.
 * The last test covers the number reader on its own.
 */
#include "xmpp/xml/stanza.h"

#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/oob.h"
#include "xmpp/xml/parser.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/taghandler.h"
#include "xmpp/xml/vcardupdate.h"

#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

using namespace xmpp;

namespace {

// A compact description of an element tree for building test input.
struct El {
    std::string name;
    // This is a list rather than a map, so a test can fix the attribute order and give the same
    // name twice, as the copy test does with "to".
    AttributeList attributes;
    std::string text;
    // A vector of the still incomplete El is allowed here since C++17, which lets the type nest to
    // any depth without pointers.
    std::vector<El> children;
};

// Builds the tree depth first and hands each finished child to its parent, so the caller owns just
// the returned root and wraps it in a unique_ptr. The incoming flag is passed down to every level,
// because the copy tests check that it is cleared below the root too.
Tag* buildTag(const El& e, bool incoming = false) {
    Tag* t = new Tag(e.name, e.text, incoming);
    t->setAttributes(e.attributes);
    for (const El& c : e.children) t->adoptChild(buildTag(c, incoming));
    return t;
}

// The source tree is destroyed on return, so whatever a test reads afterwards has to come from the
// stanza's own copy. A stanza that kept a pointer into the source would be left dangling here.
std::unique_ptr<Stanza> classify(const El& e) {
    const std::unique_ptr<Tag> source(buildTag(e));
    return std::make_unique<Stanza>(source.get());
}

// A null type gives no attribute at all, which is a different case from a type the classifier does
// not know: a presence without a type is 0x20, one with type "foo" is 0.
AttributeList typeAttr(const char* type) { return type ? AttributeList{{"type", type}} : AttributeList{}; }

// The full address expected for a bare user name: "peer" is completed with the service domain
// because it names no server.
std::string userAtDomain(const std::string& user) { return user + "@" + SERVICE_DOMAIN; }

// Separate enum types keep a kind from being passed where a subtype is expected, since one enum
// does not convert implicitly to another.
static_assert(!std::is_same_v<StanzaKind, StanzaSubtype>);
static_assert(!std::is_same_v<PresenceShow, StanzaErrorType>);
static_assert(!std::is_same_v<StanzaErrorType, StanzaErrorCondition>);
// The built-in | on plain enums yields int, so this holds only while an overload returns
// StanzaSubtype. Without it, combined flags would need a cast at each call.
static_assert(std::is_same_v<decltype(SubtypeMessageChat | SubtypeMessageError), StanzaSubtype>);
// 0x1000 + 0x2000 + 0x4000 + 0x10000 = 0x17000. The bits do not overlap, and the gap at 0x8000 is
// the headline subtype.
static_assert((SubtypeMessageChat | SubtypeMessageError | SubtypeMessageGroupchat | SubtypeMessageNormal) == 0x17000);
// Pins the numbers on both sides of the gap at 12 and the last one, which the counting loop in the
// error condition test relies on.
static_assert(StanzaErrorNotAuthorized == 11 && StanzaErrorRecipientUnavailable == 13 &&
              StanzaErrorUnexpectedRequest == 22);

// The element name picks the kind and the type picks the subtype, both compared with case. An
// unknown type falls back differently by kind: iq and presence give 0, while a message becomes
// normal (0x10000), as it does with no type. The four subscription types turn a presence into a
// kind of its own.
TEST(Stanza, KindAndSubtypeFromNameAndType) {
    struct Case {
        const char* name;
        const char* type;
        StanzaKind kind;
        // A plain int, so the table pins the raw flag values, and 0 can stand for "no subtype
        // matched".
        int subtype;
    };
    const Case cases[] = {
        {"iq", "get", StanzaKindIq, 0x1},
        {"iq", "set", StanzaKindIq, 0x2},
        {"iq", "result", StanzaKindIq, 0x4},
        {"iq", "error", StanzaKindIq, 0x8},
        {"iq", nullptr, StanzaKindIq, 0},
        {"iq", "GET", StanzaKindIq, 0},
        {"message", "chat", StanzaKindMessage, 0x1000},
        {"message", "error", StanzaKindMessage, 0x2000},
        {"message", "groupchat", StanzaKindMessage, 0x4000},
        {"message", "headline", StanzaKindMessage, 0x8000},
        {"message", "normal", StanzaKindMessage, 0x10000},
        {"message", nullptr, StanzaKindMessage, 0x10000},
        {"message", "Chat", StanzaKindMessage, 0x10000},
        {"presence", "subscribe", StanzaKindSubscription, 0x100},
        {"presence", "subscribed", StanzaKindSubscription, 0x200},
        {"presence", "unsubscribe", StanzaKindSubscription, 0x400},
        {"presence", "unsubscribed", StanzaKindSubscription, 0x800},
        {"presence", "unavailable", StanzaKindPresence, 0x10},
        {"presence", nullptr, StanzaKindPresence, 0x20},
        {"presence", "probe", StanzaKindPresence, 0x40},
        {"presence", "error", StanzaKindPresence, 0x80},
        {"presence", "foo", StanzaKindPresence, 0},
        {"stream:features", "chat", StanzaKindNone, 0},
        {"Message", "chat", StanzaKindNone, 0},
    };
    for (const auto& c : cases) {
        // The null type is replaced first, because appending a null char pointer to a std::string
        // is undefined.
        SCOPED_TRACE(std::string(c.name) + " " + (c.type ? c.type : "(none)"));
        const auto s = classify({c.name, typeAttr(c.type), "", {}});
        EXPECT_EQ(s->kind(), c.kind);
        // stanzaKind() can also be read through a plain Tag, so it must agree with the stanza's
        // own kind().
        EXPECT_EQ(s->stanzaKind(), c.kind);
        EXPECT_EQ(s->subtype(), c.subtype);
    }
}

// A recognised show child wins over the type: "unavailable" with "away" reads as away. Without one
// the type decides, giving available for no type, unavailable for "unavailable" and none for the
// others listed here.
TEST(Stanza, PresenceShow) {
    struct Case {
        const char* type;
        // Each entry becomes a separate show child, so rows with two entries test which one wins.
        std::vector<const char*> shows;
        PresenceShow expected;
    };
    const Case cases[] = {
        {nullptr, {}, PresenceAvailable},
        {nullptr, {"dnd"}, PresenceDnd},
        {nullptr, {"chat"}, PresenceChat},
        {nullptr, {"xa"}, PresenceXa},
        {nullptr, {"Away"}, PresenceAvailable},
        {nullptr, {"bogus", "away"}, PresenceAway},  // any "show" child counts
        {nullptr, {"xa", "chat"}, PresenceChat},     // tested in the order chat, away, dnd, xa
        {"unavailable", {}, PresenceUnavailable},
        {"unavailable", {"away"}, PresenceAway},
        {"foo", {}, PresenceNone},
        {"foo", {"dnd"}, PresenceDnd},
        {"probe", {}, PresenceNone},
        {"subscribed", {"away"}, PresenceNone},  // subscriptions read no show
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        El e{"presence", typeAttr(c.type), "", {}};
        for (const char* show : c.shows) e.children.push_back({"show", {}, show, {}});
        EXPECT_EQ(classify(e)->show(), c.expected);
    }
    // The same child under a message is not read, so the value stays at none.
    EXPECT_EQ(classify({"message", {}, "", {{"show", {}, "dnd", {}}}})->show(), PresenceNone);
}

// The value -300 means that no priority was read. It differs from 0, which is the result for an
// element that is present but holds no leading number.
TEST(Stanza, PriorityParsing) {
    struct Case {
        // nullopt leaves the element out, while an empty string adds an empty element. The two
        // give different results, -300 and 0.
        std::optional<std::string> text;
        int32_t expected;
    };
    // Leading whitespace and one sign are accepted, then digits are read up to the first other
    // character: " -5x" gives -5 and "5 6" gives 5. A sign with no digit after it gives 0.
    const Case cases[] = {
        {std::nullopt, -300},
        {"abc", 0},
        {"", 0},
        {"-", 0},
        {"200", 200},
        {" -5x", -5},
        {"\t\n+7", 7},
        {"0012", 12},
        {"5 6", 5},
        {"2147483647", INT32_MAX},
        {"-2147483648", INT32_MIN},
        // Out of the 32-bit range the value is clamped, never wrapped.
        {"2147483648", INT32_MAX},
        {"-2147483649", INT32_MIN},
        {"99999999999999999999999999", INT32_MAX},
        {"-99999999999999999999999999", INT32_MIN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("(no priority)"));
        El e{"presence", {}, "", {}};
        if (c.text) e.children.push_back({"priority", {}, *c.text, {}});
        EXPECT_EQ(classify(e)->priority(), c.expected);
    }
    // Only the first priority counts; subscriptions and other kinds read none.
    EXPECT_EQ(classify({"presence", {}, "", {{"priority", {}, "3", {}}, {"priority", {}, "9", {}}}})->priority(), 3);
    EXPECT_EQ(classify({"presence", typeAttr("subscribe"), "", {{"priority", {}, "3", {}}}})->priority(), -300);
    EXPECT_EQ(classify({"message", {}, "", {{"priority", {}, "3", {}}}})->priority(), -300);
}

// Texts are stored under their own xml:lang. A missing or empty language goes under "default",
// which is also what a call without an argument reads. A later text in the same language replaces
// the earlier one, and the last thread wins.
TEST(Stanza, TextsAreKeptByLanguage) {
    const auto m = classify({"message",
                             {{"type", "chat"}, {"xml:lang", "de"}},
                             "",
                             {{"body", {{"xml:lang", "en"}}, "hello", {}},
                              {"body", {}, "plain", {}},
                              {"subject", {{"xml:lang", ""}}, "topic", {}},
                              {"body", {{"xml:lang", "en"}}, "hello again", {}},
                              {"thread", {}, "t1", {}},
                              {"thread", {}, "t2", {}}}});
    EXPECT_EQ(m->bodyText("en"), "hello again");
    // The message's own language "de" is not passed on to a body without one, so "plain" is found
    // under the default.
    EXPECT_EQ(m->bodyText(), "plain");
    // An unknown language gives an empty string and does not fall back to the default text.
    EXPECT_EQ(m->bodyText("fr"), "");
    EXPECT_EQ(m->subjectText("default"), "topic");
    EXPECT_EQ(m->subjectText("en"), "");
    EXPECT_EQ(m->statusText(), "");
    EXPECT_EQ(m->thread(), "t2");
    EXPECT_EQ(m->xmlLang(), "de");

    // setThread changes the value only, not the element.
    const std::string before = m->toXml();
    m->setThread("t3");
    EXPECT_EQ(m->thread(), "t3");
    EXPECT_EQ(m->toXml(), before);

    // The cast gives all three list elements the type const char*. With a bare nullptr the list
    // type could not be deduced. The values cover an available presence, a subscription and an
    // unavailable presence, which all keep status texts.
    for (const char* type : {static_cast<const char*>(nullptr), "subscribed", "unavailable"}) {
        const auto p =
            classify({"presence",
                      typeAttr(type),
                      "",
                      {{"status", {}, "away for lunch", {}}, {"status", {{"xml:lang", "fr"}}, "absent", {}}}});
        EXPECT_EQ(p->statusText(), "away for lunch");
        EXPECT_EQ(p->statusText("fr"), "absent");
    }
    // Bodies of other kinds are not texts.
    EXPECT_EQ(classify({"iq", {}, "", {{"body", {}, "x", {}}}})->bodyText(), "");
}

// These four attributes are read whatever the kind, even for an element that classifies as none.
// An address that names its server stays as it is, while "peer" gets the service domain.
TEST(Stanza, AddressesIdAndLanguageForEveryKind) {
    for (const char* name : {"iq", "message", "presence", "stream:features"}) {
        SCOPED_TRACE(name);
        const auto s =
            classify({name, {{"from", "u@d.org/r"}, {"to", "peer"}, {"id", "a1"}, {"xml:lang", "en"}}, "", {}});
        EXPECT_EQ(s->from().full(), "u@d.org/r");
        EXPECT_EQ(s->to().full(), userAtDomain("peer"));
        EXPECT_EQ(s->id(), "a1");
        EXPECT_EQ(s->xmlLang(), "en");
    }
    // Missing attributes leave empty values, and a missing "to" is not filled in with the service
    // domain.
    const auto bare = classify({"iq", {}, "", {}});
    EXPECT_FALSE(bare->from().hasServer());
    EXPECT_TRUE(bare->to().full().empty());
    EXPECT_TRUE(bare->id().empty());
    EXPECT_TRUE(bare->xmlLang().empty());
}

// The search goes through the children in order: "a" has no namespace and is skipped, "query"
// supplies the result, and "b" comes too late to matter.
TEST(Stanza, IqNamespaceFromFirstChildThatHasOne) {
    EXPECT_EQ(classify({"iq",
                        typeAttr("get"),
                        "",
                        {{"a", {}, "", {}},
                         {"query", {{"xmlns", "jabber:iq:roster"}}, "", {}},
                         {"b", {{"xmlns", "other"}}, "", {}}}})
                  ->xmlns(),
              "jabber:iq:roster");
    // The iq's own xmlns does not count, and neither do the children of a message.
    EXPECT_EQ(classify({"iq", {{"xmlns", "jabber:client"}}, "", {{"a", {}, "", {}}}})->xmlns(), "");
    EXPECT_EQ(classify({"message", {}, "", {{"x", {{"xmlns", "n"}}, "", {}}}})->xmlns(), "");
}

TEST(Stanza, ErrorConditionsNeedTheStanzaNamespace) {
    // The order must match the numbering of the conditions, because the loop derives the expected
    // number from the position. A new name belongs at the place its number has.
    const char* names[] = {
        "bad-request",
        "conflict",
        "feature-not-implemented",
        "forbidden",
        "gone",
        "internal-server-error",
        "item-not-found",
        "jid-malformed",
        "not-acceptable",
        "not-allowed",
        "not-authorized",
        "recipient-unavailable",
        "redirect",
        "registration-required",
        "remote-server-not-found",
        "remote-server-timeout",
        "resource-constraint",
        "service-unavailable",
        "subscription-required",
        "undefined-condition",
        "unexpected-request",
    };
    // Counts along with the names from 1: "not-authorized" is the eleventh and gets 11, then 12 is
    // stepped over, so "recipient-unavailable" gets 13.
    int expected = 1;
    for (const char* name : names) {
        SCOPED_TRACE(name);
        if (expected == 12) ++expected;  // the numbering skips 12
        for (const char* kind : {"iq", "message", "presence"}) {
            const auto withNs = classify(
                {kind, typeAttr("error"), "", {{"error", {}, "", {{name, {{"xmlns", NS_XMPP_STANZAS}}, "", {}}}}}});
            EXPECT_EQ(withNs->errorCondition(), expected);
            const auto withoutNs = classify({kind, typeAttr("error"), "", {{"error", {}, "", {{name, {}, "", {}}}}}});
            EXPECT_EQ(withoutNs->errorCondition(), StanzaErrorNone);
            EXPECT_EQ(withoutNs->errorAppElement(), nullptr);  // passed over, not an app element
        }
        ++expected;
    }
    // Starting at 1, 21 names and one skipped number end at 23, so a name dropped from the list is
    // noticed.
    EXPECT_EQ(expected, 23);
}

TEST(Stanza, ErrorTypeTextsAndAppElement) {
    struct Case {
        const char* type;
        StanzaErrorType expected;
    };
    // The type names are compared with case, so "Wait" counts as unknown and reads the same as a
    // missing type.
    const Case types[] = {
        {"cancel", StanzaErrorTypeCancel}, {"continue", StanzaErrorTypeContinue}, {"modify", StanzaErrorTypeModify},
        {"auth", StanzaErrorTypeAuth},     {"wait", StanzaErrorTypeWait},         {"Wait", StanzaErrorTypeNone},
        {nullptr, StanzaErrorTypeNone},
    };
    for (const auto& c : types) {
        SCOPED_TRACE(c.type ? c.type : "(none)");
        const auto s = classify({"iq", typeAttr("error"), "", {{"error", typeAttr(c.type), "", {}}}});
        EXPECT_EQ(s->errorType(), c.expected);
    }

    // The tree holds competing values for each field. The first error element is used, so the type
    // is cancel and not wait. Inside it the last namespaced condition and the last app element
    // win. The "de" text has no namespace and is still read as a text, while "gone" without one is
    // ignored.
    const auto s = classify({"iq",
                             typeAttr("error"),
                             "",
                             {{"query", {{"xmlns", "q"}}, "", {}},
                              {"error",
                               typeAttr("cancel"),
                               "",
                               {{"item-not-found", {{"xmlns", NS_XMPP_STANZAS}}, "", {}},
                                {"text", {{"xmlns", NS_XMPP_STANZAS}}, "no such item", {}},
                                {"text", {{"xml:lang", "de"}}, "nicht da", {}},
                                {"app-one", {{"xmlns", "urn:app"}}, "", {}},
                                {"conflict", {{"xmlns", NS_XMPP_STANZAS}}, "", {}},
                                {"gone", {}, "", {}},
                                {"app-two", {}, "", {}}}},
                              {"error", typeAttr("wait"), "", {}}}});
    EXPECT_EQ(s->errorType(), StanzaErrorTypeCancel);
    EXPECT_EQ(s->errorCondition(), StanzaErrorConflict);  // a later condition replaces
    EXPECT_EQ(s->errorText(), "no such item");
    EXPECT_EQ(s->errorText("de"), "nicht da");
    ASSERT_NE(s->errorAppElement(), nullptr);
    EXPECT_EQ(s->errorAppElement()->elementName(), "app-two");
    // The element belongs to the stanza's tree, so the pointer must not be deleted and is valid
    // only as long as that tree.
    EXPECT_EQ(s->errorAppElement()->parent(), s->childNamed("error"));  // points into the tree

    // No "error" child, or not of type error: nothing is read.
    const auto noChild = classify({"message", typeAttr("error"), "", {}});
    EXPECT_EQ(noChild->errorType(), StanzaErrorTypeNone);
    EXPECT_EQ(noChild->errorCondition(), StanzaErrorNone);
    // The error child is complete here, but the type "result" keeps it from being read.
    const auto notError =
        classify({"iq",
                  typeAttr("result"),
                  "",
                  {{"error", typeAttr("cancel"), "", {{"gone", {{"xmlns", NS_XMPP_STANZAS}}, "", {}}}}}});
    EXPECT_EQ(notError->errorType(), StanzaErrorTypeNone);
    EXPECT_EQ(notError->errorCondition(), StanzaErrorNone);
    EXPECT_EQ(notError->errorText(), "");
}

TEST(Stanza, ExtensionsFromChildren) {
    const El oob{"x", {{"xmlns", NS_X_OOB}}, "", {{"url", {}, "http://h/f", {}}}};
    const El delay{"delay", {{"xmlns", NS_DELAY}, {"stamp", "2020-01-01T00:00:00Z"}}, "", {}};
    const El vcard{"x", {{"xmlns", NS_X_VCARD_UPDATE}}, "", {{"photo", {}, "abc", {}}}};
    // An "x" in this namespace produces no extension, so it is missing from the expected lists
    // although it carries a stamp.
    const El unknown{"x", {{"xmlns", NS_X_DELAY}, {"stamp", "s"}}, "", {}};

    // Returns the types in stored order, so the comparisons check the order as well as the set.
    // Extensions follow the order of the children they come from.
    auto types = [](const Stanza& s) {
        std::vector<int> out;
        for (const auto& e : s.extensions()) out.push_back(e->type());
        return out;
    };
    // Body and thread are read as message fields and do not show up as extensions.
    EXPECT_EQ(
        types(*classify({"message", {}, "", {{"body", {}, "b", {}}, delay, unknown, oob, {"thread", {}, "t", {}}}})),
        (std::vector<int>{ExtDelay, ExtOOB}));
    EXPECT_EQ(types(*classify({"presence",
                               {},
                               "",
                               {{"show", {}, "away", {}}, {"priority", {}, "1", {}}, vcard, {"status", {}, "s", {}}}})),
              (std::vector<int>{ExtVCardUpdate}));
    EXPECT_EQ(types(*classify({"presence", typeAttr("subscribe"), "", {vcard, delay}})),
              (std::vector<int>{ExtVCardUpdate, ExtDelay}));
    // For an iq the query element itself can be the extension. Its namespace differs from that of
    // the "x" form, but both give ExtOOB.
    EXPECT_EQ(types(*classify(
                  {"iq", typeAttr("set"), "", {{"query", {{"xmlns", NS_IQ_OOB}}, "", {{"url", {}, "u", {}}}}, delay}})),
              (std::vector<int>{ExtOOB, ExtDelay}));
    // Both children would be recognised in a message, but a stanza of kind none reads no
    // extensions.
    EXPECT_TRUE(classify({"stream:features", {}, "", {oob, delay}})->extensions().empty());

    // The extension reads the child's values; the child stays in the tree.
    const auto s = classify({"message", {}, "", {oob}});
    // The stanza keeps ownership, so the pointer is only borrowed. The cast confirms the concrete
    // class before url() is read.
    const auto* read = dynamic_cast<const OOB*>(s->extensions().at(0).get());
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->url(), "http://h/f");
    EXPECT_EQ(s->childList().size(), 1u);
}

TEST(Stanza, CopyKeepsAttributesAndIsIndependent) {
    // The repeated "to" and the characters that need escaping would show a copy that merges
    // attributes or escapes a value twice.
    El e{"message", {{"to", "a&b"}, {"type", "chat"}, {"to", "second"}, {"id", "x"}}, "", {{"body", {}, "1 < 2", {}}}};
    std::unique_ptr<Tag> source(buildTag(e, true));
    ASSERT_TRUE(source->incoming());
    const std::string sourceXml = source->toXml();
    auto copy = std::make_unique<Stanza>(source.get());
    // The incoming mark is not copied, neither for the root nor for its child, although the source
    // has it at both levels.
    EXPECT_FALSE(copy->incoming());
    EXPECT_FALSE(copy->childList().at(0)->incoming());
    EXPECT_EQ(copy->attributeList(), source->attributeList());
    EXPECT_EQ(copy->to().username(), "a&b");  // the first "to" counts
    EXPECT_EQ(copy->bodyText(), "1 < 2");
    // Classification is stored in the new stanza alone. The source keeps kind 0 and its text form.
    EXPECT_EQ(source->stanzaKind(), 0);
    EXPECT_EQ(source->toXml(), sourceXml);
    // The source goes first, so the comparison below can succeed only if the copy owns all its
    // strings and children.
    source.reset();
    EXPECT_EQ(copy->toXml(), sourceXml);

    // A deep copy of a stanza is a plain tag that keeps the kind.
    std::unique_ptr<Tag> plain(copy->deepCopy());
    EXPECT_EQ(plain->stanzaKind(), StanzaKindMessage);
    EXPECT_EQ(dynamic_cast<Stanza*>(plain.get()), nullptr);

    // A null source is accepted and gives an empty stanza of kind none.
    Stanza empty(static_cast<const Tag*>(nullptr));
    EXPECT_EQ(empty.kind(), StanzaKindNone);
    EXPECT_TRUE(empty.isEmpty());
}

// Every element of a tree with its depth, in document order.
void walkTakenTree(const Tag* tag, int depth, std::vector<std::pair<const Tag*, int>>& out) {
    // The element is recorded before its children, so two equal trees give lists that can be
    // compared index by index. The depth tells apart trees with the same elements nested
    // differently.
    out.emplace_back(tag, depth);
    for (const Tag* child : tag->childList()) walkTakenTree(child, depth + 1, out);
}

// Taking an element's children over (the element is about to be dropped)
// must give what copying them gives: the same tree, read as a copy reads (not
// incoming, at every depth), each child linked to its new parent, and the
// same classification; the element is left without children.
TEST(Stanza, TakingTheChildrenGivesWhatACopyGives) {
    const El group{"group", {{"itemtop", "3"}}, "A::B$2", {}};
    // Together the cases cover a message, a presence, a subscription without children, a roster
    // result nested several levels deep and an error. The deep group shows whether parent links
    // and the incoming mark are right below the first level.
    const El cases[] = {
        {"message",
         {{"to", "a&b"}, {"from", "p@h/r"}, {"type", "chat"}, {"id", "m1"}},
         "",
         {{"body", {}, "1 < 2", {}},
          {"thread", {}, "t", {}},
          {"x", {{"xmlns", NS_X_OOB}}, "", {{"url", {}, "http://h/f", {}}}}}},
        {"presence",
         {{"from", "p@h/r"}},
         "",
         {{"show", {}, "away", {}},
          {"x", {{"xmlns", "jabber:x:signature"}}, "sig &amp; more", {}},
          {"x", {{"xmlns", NS_X_VCARD_UPDATE}}, "", {{"photo", {}, "abc", {}}}}}},
        {"presence", typeAttr("subscribe"), "", {}},
        {"iq",
         {{"type", "result"}, {"id", "r1"}},
         "",
         {{"query",
           {{"xmlns", "jabber:iq:roster"}, {"ver", "v1"}},
           "",
           {{"item", {{"jid", "a@h"}, {"name", "A"}}, "", {group, {"group", {}, "C", {}}}},
            {"item", {{"jid", "b@h"}}, "", {{"group", {}, "D::E", {{"x", {}, "deep", {}}}}}}}}}},
        {"iq",
         {{"type", "error"}, {"id", "e1"}},
         "",
         {{"error", {{"type", "cancel"}}, "", {{"item-not-found", {{"xmlns", NS_XMPP_STANZAS}}, "", {}}}}}},
    };
    for (const El& e : cases) {
        SCOPED_TRACE(e.name);
        // Two equal trees are built from the same description: this one stays whole as the
        // reference for copying, while the other is emptied.
        const std::unique_ptr<Tag> original(buildTag(e, true));
        const Stanza copied(original.get());
        std::unique_ptr<Tag> source(buildTag(e, true));
        // The result is a new element owned by the caller. The source gives up its children but
        // keeps its attributes, which the next lines check.
        const std::unique_ptr<Tag> moved(source->takeContents());
        EXPECT_TRUE(source->childList().empty());
        EXPECT_EQ(source->attributeList(), original->attributeList());
        std::unique_ptr<Tag> copy(original->deepCopy());
        EXPECT_EQ(moved->toXml(), copy->toXml());
        EXPECT_EQ(moved->stanzaKind(), copy->stanzaKind());

        // The tag argument selects the constructor that empties its source. It can do so although
        // moved is const, because only the pointer is const and not the Tag it points to.
        const Stanza taken(*moved, Stanza::TakeChildren{});
        EXPECT_TRUE(moved->childList().empty());
        EXPECT_EQ(taken.toXml(), copied.toXml());
        EXPECT_EQ(taken.kind(), copied.kind());
        EXPECT_EQ(taken.subtype(), copied.subtype());
        EXPECT_EQ(taken.from().full(), copied.from().full());
        EXPECT_EQ(taken.to().full(), copied.to().full());
        EXPECT_EQ(taken.id(), copied.id());
        EXPECT_EQ(taken.xmlns(), copied.xmlns());
        EXPECT_EQ(taken.bodyText(), copied.bodyText());
        EXPECT_EQ(taken.extensions().size(), copied.extensions().size());

        std::vector<std::pair<const Tag*, int>> takenTree, copiedTree;
        walkTakenTree(&taken, 0, takenTree);
        walkTakenTree(&copied, 0, copiedTree);
        // This has to stop the test on a mismatch, since the loop uses one index for both lists.
        ASSERT_EQ(takenTree.size(), copiedTree.size());
        for (std::size_t i = 0; i < takenTree.size(); ++i) {
            const auto& [tag, depth] = takenTree[i];
            EXPECT_EQ(tag->incoming(), copiedTree[i].first->incoming()) << tag->elementName() << " at " << depth;
            EXPECT_EQ(depth, copiedTree[i].second);
            // A child that was moved without being relinked would still point to its former
            // parent, which the XML comparison cannot show.
            for (const Tag* child : tag->childList()) EXPECT_EQ(child->parent(), tag);
        }
    }
}

// Before finalize() the fields hold starting values, and the type set in between is not seen yet.
// finalize() then reads the attributes, and as there is no xml:lang the language changes from
// "default" to empty.
TEST(Stanza, NewStanzaStartsWithDefaults) {
    Stanza s("message");
    EXPECT_EQ(s.kind(), StanzaKindNone);
    EXPECT_EQ(s.subtype(), SubtypeUndefined);
    EXPECT_EQ(s.priority(), -300);
    EXPECT_EQ(s.xmlLang(), "default");
    s.setAttribute("type", "headline");
    s.finalize();
    EXPECT_EQ(s.kind(), StanzaKindMessage);
    EXPECT_EQ(s.subtype(), SubtypeMessageHeadline);
    EXPECT_EQ(s.xmlLang(), "");
}

// The stanza takes over the extension passed to it and appends the element it produces. An
// extension without a valid value is stored but adds no element, and null is ignored, so three
// calls leave two extensions and one x element.
TEST(Stanza, AddExtensionAdoptsItsElement) {
    std::unique_ptr<Stanza> p(Stanza::buildPresence(JID(), "", PresenceAvailable));
    p->addExtension(new VCardUpdate(std::string("h1")));
    p->addExtension(new VCardUpdate(std::string()));  // not valid: kept, writes nothing
    p->addExtension(nullptr);
    EXPECT_EQ(p->extensions().size(), 2u);
    EXPECT_EQ(p->toXml(), "<presence><x xmlns='" + NS_X_VCARD_UPDATE + "'><photo>h1</photo></x></presence>");
    // Classification happens once; finalizing again changes nothing.
    p->finalize();
    EXPECT_EQ(p->extensions().size(), 2u);
}

// The payload is wrapped in a query element that carries the namespace, and both then belong to
// the iq. The attributes come out in the order type, to, id, and the finished stanza is already
// classified.
TEST(Stanza, BuildIq) {
    std::unique_ptr<Stanza> iq(
        Stanza::buildIq(JID("u@d.org/r"), "id1", SubtypeIqSet, NS_ROSTER, new Tag("item", "jid", "p@q")));
    EXPECT_EQ(iq->toXml(),
              "<iq type='set' to='u@d.org/r' id='id1'><query xmlns='jabber:iq:roster'>"
              "<item jid='p@q'/></query></iq>");
    EXPECT_EQ(iq->kind(), StanzaKindIq);
    EXPECT_EQ(iq->subtype(), SubtypeIqSet);
    EXPECT_EQ(iq->xmlns(), NS_ROSTER);
    EXPECT_EQ(iq->id(), "id1");
    EXPECT_EQ(iq->to().full(), "u@d.org/r");
    EXPECT_EQ(iq->xmlLang(), "");

    struct Case {
        int subtype;
        const char* type;
    };
    // With several flags the first match wins: 0x3 holds get and set and is written as get. Zero
    // and the message flag 0x1000 match no iq type and also become get. An empty address and id
    // leave no attributes behind.
    for (const Case c : {Case{0x1, "get"}, Case{0x2, "set"}, Case{0x3, "get"}, Case{0x4, "result"}, Case{0x8, "error"},
                         Case{0, "get"}, Case{0x1000, "get"}}) {
        std::unique_ptr<Stanza> s(Stanza::buildIq(JID(), "", static_cast<StanzaSubtype>(c.subtype), ""));
        EXPECT_EQ(s->toXml(), std::string("<iq type='") + c.type + "'/>");
    }

    // Without a namespace the child is not attached and stays the caller's.
    std::unique_ptr<Tag> child(new Tag("item"));
    std::unique_ptr<Stanza> bare(Stanza::buildIq(JID("u"), "", SubtypeIqGet, "", child.get()));
    EXPECT_EQ(bare->toXml(), "<iq type='get' to='" + userAtDomain("u") + "'/>");
    EXPECT_EQ(child->parent(), nullptr);
}

TEST(Stanza, BuildPresence) {
    struct Case {
        PresenceShow show;
        const char* xml;
    };
    // PresenceNone and PresenceAvailable are written alike, so reading back cannot tell them apart
    // and both give available. Unavailable is expressed by the type, the other values by a show
    // child.
    const Case cases[] = {
        {PresenceNone, "<presence/>"},
        {PresenceAvailable, "<presence/>"},
        {PresenceChat, "<presence><show>chat</show></presence>"},
        {PresenceAway, "<presence><show>away</show></presence>"},
        {PresenceDnd, "<presence><show>dnd</show></presence>"},
        {PresenceXa, "<presence><show>xa</show></presence>"},
        {PresenceUnavailable, "<presence type='unavailable'/>"},
    };
    for (const auto& c : cases) {
        std::unique_ptr<Stanza> p(Stanza::buildPresence(JID(), "", c.show, ""));
        EXPECT_EQ(p->toXml(), c.xml);
        EXPECT_EQ(p->show(), c.show == PresenceNone ? PresenceAvailable : c.show);
    }

    std::unique_ptr<Stanza> full(Stanza::buildPresence(JID("room@conf.org/nick"), "back <soon>", PresenceDnd, "en"));
    EXPECT_EQ(full->toXml(),
              "<presence to='room@conf.org/nick'><show>dnd</show>"
              "<status xml:lang='en'>back &lt;soon&gt;</status></presence>");
    EXPECT_EQ(full->statusText("en"), "back <soon>");
    EXPECT_EQ(full->kind(), StanzaKindPresence);
    // The subtype comes from the missing type attribute and not from the show value, so dnd still
    // counts as available.
    EXPECT_EQ(full->subtype(), SubtypePresenceAvailable);

    // No "to" for a recipient without a server; no xml:lang when the language is empty.
    JID serverless;
    // Only the user part is set, so no server is filled in as it is when JID("u") is built from
    // text.
    serverless.setUsername("u");
    std::unique_ptr<Stanza> p(Stanza::buildPresence(serverless, "hi", PresenceAvailable, ""));
    EXPECT_EQ(p->toXml(), "<presence><status>hi</status></presence>");
    EXPECT_EQ(p->statusText(), "hi");
}

TEST(Stanza, BuildMessage) {
    struct Case {
        int subtype;
        const char* type;
    };
    // Chat is tested first, so 0x3000 (chat and error) is written as chat. It is also the fallback
    // for 0 and for the iq flag 0x2. Reading differs: a message without a type counts as normal.
    for (const Case c : {Case{0, "chat"}, Case{0x1000, "chat"}, Case{0x2000, "error"}, Case{0x4000, "groupchat"},
                         Case{0x8000, "headline"}, Case{0x10000, "normal"}, Case{0x3000, "chat"}, Case{0x2, "chat"}}) {
        std::unique_ptr<Stanza> m(Stanza::buildMessage(JID(), "", static_cast<StanzaSubtype>(c.subtype)));
        EXPECT_EQ(m->toXml(), std::string("<message type='") + c.type + "'/>");
    }

    std::unique_ptr<Stanza> m(
        Stanza::buildMessage(JID("peer/res"), "a & b", SubtypeMessageGroupchat, "topic", "th-1", "en"));
    // The resource stays behind the added domain, so "peer/res" becomes peer at the service domain
    // followed by /res. The text is escaped in the XML only, and bodyText() returns it as it was
    // passed in.
    EXPECT_EQ(m->toXml(), "<message type='groupchat' to='" + userAtDomain("peer") +
                              "/res'>"
                              "<body xml:lang='en'>a &amp; b</body>"
                              "<subject xml:lang='en'>topic</subject><thread>th-1</thread></message>");
    EXPECT_EQ(m->bodyText("en"), "a & b");
    EXPECT_EQ(m->subjectText("en"), "topic");
    EXPECT_EQ(m->thread(), "th-1");
    EXPECT_EQ(m->subtype(), SubtypeMessageGroupchat);

    // Without subject, thread and language no empty elements or attributes are written.
    std::unique_ptr<Stanza> plain(Stanza::buildMessage(JID(), "hi", SubtypeMessageChat));
    EXPECT_EQ(plain->toXml(), "<message type='chat'><body>hi</body></message>");
    EXPECT_EQ(plain->bodyText(), "hi");
}

TEST(Stanza, BuildSubscription) {
    struct Case {
        int subtype;
        const char* type;
        // The subtype read back from the written type, which can differ from the one passed in: 0
        // and the presence flag 0x20 are both written as "subscribe" and classified as such.
        StanzaSubtype classified;
    };
    for (const Case c :
         {Case{0, "subscribe", SubtypeS10nSubscribe}, Case{0x100, "subscribe", SubtypeS10nSubscribe},
          Case{0x200, "subscribed", SubtypeS10nSubscribed}, Case{0x400, "unsubscribe", SubtypeS10nUnsubscribe},
          Case{0x800, "unsubscribed", SubtypeS10nUnsubscribed}, Case{0x20, "subscribe", SubtypeS10nSubscribe}}) {
        std::unique_ptr<Stanza> s(Stanza::buildSubscription(JID(), "", static_cast<StanzaSubtype>(c.subtype)));
        EXPECT_EQ(s->toXml(), std::string("<presence type='") + c.type + "'/>");
        EXPECT_EQ(s->kind(), StanzaKindSubscription);
        EXPECT_EQ(s->subtype(), c.classified);
    }
    std::unique_ptr<Stanza> s(Stanza::buildSubscription(JID("u@d.org"), "let me in", SubtypeS10nSubscribe, "en"));
    EXPECT_EQ(s->toXml(), "<presence type='subscribe' to='u@d.org@" + SERVICE_DOMAIN +
                              "'><status xml:lang='en'>let me in</status></presence>");
    EXPECT_EQ(s->statusText("en"), "let me in");
}

}  // namespace

namespace {

// Collects copies of what a parser reads, as stanzas.
class StanzaCollector : public xmpp::TagHandler {
public:
    // The copy is made during the callback, so the stanzas do not depend on how long the parser
    // keeps its element.
    void handleTag(Tag* tag) override { stanzas.push_back(std::make_unique<Stanza>(tag)); }
    std::vector<std::unique_ptr<Stanza>> stanzas;
};

// Expects the text to hold exactly one stanza. The checks are the non-fatal kind because a fatal
// one cannot be used in a function that returns a value. The result can therefore be null, and
// callers test it before use.
std::unique_ptr<Stanza> parseOne(const std::string& xml) {
    // Declared before the parser, which holds a pointer to it, so the parser is destroyed first.
    StanzaCollector collector;
    xmpp::Parser parser(&collector);
    EXPECT_TRUE(parser.feed(xml));
    EXPECT_EQ(collector.stanzas.size(), 1u);
    return collector.stanzas.empty() ? nullptr : std::move(collector.stanzas.front());
}

TEST(Stanza, SpecialCharactersSurviveParseAndWriteWithoutDoubleEscaping) {
    // Holds all five characters that XML has predefined entities for, plus a two-byte and a
    // three-byte UTF-8 character that must pass through unchanged.
    const std::string body = "a<b & 'c' \"d\" \xc3\xa9\xe4\xb8\xad";
    // Written the way the writer does it, with all five characters as entities in the text, so the
    // output can be compared byte for byte.
    const std::string wire =
        "<message type='chat' to='u@d.org/r'><body>"
        "a&lt;b &amp; &apos;c&apos; &quot;d&quot; \xc3\xa9\xe4\xb8\xad"
        "</body></message>";
    const auto first = parseOne(wire);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->bodyText(), body);
    const std::string written = first->toXml();
    // Escaping text that was not decoded first would turn &lt; into &amp;lt; and fail here.
    EXPECT_EQ(written, wire);

    // The second round shows that the written form is stable and does not gain another level of
    // escaping on each pass.
    const auto second = parseOne(written);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(second->bodyText(), body);
    EXPECT_EQ(second->toXml(), wire);

    // The same from a built message.
    std::unique_ptr<Stanza> built(Stanza::buildMessage(JID("u@d.org/r"), body, SubtypeMessageChat));
    const auto reread = parseOne(built->toXml());
    ASSERT_NE(reread, nullptr);
    EXPECT_EQ(reread->bodyText(), body);
    EXPECT_EQ(reread->toXml(), built->toXml());
}

}  // namespace

// Both widths read the same leading number and differ only in where they clamp. 2147483648 is one
// above the 32-bit maximum, so the narrow reader stops at INT32_MAX while the wide one returns it
// unchanged.
TEST(LeadingNumber, ReadsLikeAtoiAndSaturatesAtBothWidths) {
    struct Row {
        const char* text;
        int32_t narrow;
        int64_t wide;
    };
    // The boundary rows pair an exact limit with the value just past it, such as
    // 9223372036854775807 and 9223372036854775808. The last row is ten times 2 to the 64th, which
    // an unchecked 64-bit accumulator would wrap to 0, so overflow has to be caught while the
    // digits are read.
    const Row rows[] = {
        {"800px", 800, 800},
        {" \t-7x", -7, -7},
        {"+12", 12, 12},
        {"abc", 0, 0},
        {"", 0, 0},
        {"- 5", 0, 0},
        {"2147483648", INT32_MAX, 2147483648LL},
        {"-2147483648", INT32_MIN, -2147483648LL},
        {"9223372036854775807", INT32_MAX, INT64_MAX},
        {"9223372036854775808", INT32_MAX, INT64_MAX},
        {"-9223372036854775808", INT32_MIN, INT64_MIN},
        {"-99999999999999999999999999", INT32_MIN, INT64_MIN},
        {"184467440737095516160", INT32_MAX, INT64_MAX},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(xmpp::leadingNumber(row.text), row.narrow) << row.text;
        EXPECT_EQ(xmpp::leadingNumber64(row.text), row.wide) << row.text;
    }
}
