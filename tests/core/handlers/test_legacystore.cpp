// The earlier message handler's stores: received ids (with one id entered
// from many threads at once), held-back group and discussion messages
// (hold, re-hold, order, remove, clear, independence of the two kinds),
// and the element of a kept XML text.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/legacy/xmppmessagebase.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

namespace {

// Builds a small groupchat message for the hold tests, which need stanzas that differ in seq_id or
// body. The stores are then driven through mark, hold, remove and clear, and read back as ids and
// XML text. The result is used after the local tag is gone, so the tests rely on the Stanza
// keeping its own content.
std::unique_ptr<xmpp::Stanza> legacyStoreStanza(const std::string& seqId, const std::string& body) {
    xmpp::Tag tag("message");
    tag.setAttribute("type", "groupchat");
    tag.setAttribute("seq_id", seqId);
    new xmpp::Tag(&tag, "body", body);
    return std::make_unique<xmpp::Stanza>(&tag);
}

TEST(LegacyStore, ReceivedIdsAreMarkedTestedAndForgotten) {
    XmppMessageBase store;
    EXPECT_FALSE(store.isReceived("a"));
    EXPECT_TRUE(store.markReceived("a", "<message/>"));
    EXPECT_TRUE(store.isReceived("a"));
    // The return value means "new", not "stored": only the first mark of an id gives true.
    EXPECT_FALSE(store.markReceived("a")) << "a second mark finds it there";
    store.forgetReceived("a");
    EXPECT_FALSE(store.isReceived("a"));
    // The empty id is never received and marking it changes nothing.
    EXPECT_FALSE(store.markReceived(""));
    EXPECT_FALSE(store.isReceived(""));
    // Zero shows both that forgetting "a" removed its entry and that marking the empty id added
    // none.
    EXPECT_EQ(store.receivedCount(), 0u);
}

// The other ids are near misses of a lower-case UUID: upper case, a "z" at the end, one digit too
// many, and a space in place of the first dash. Taking any of them for the UUID would lose a
// message as already received.
TEST(LegacyStore, UuidIdsAndOtherIdsAreKeptApartExactly) {
    XmppMessageBase store;
    const std::string uuid = "0a1b2c3d-1111-2222-3333-444455556666";
    EXPECT_TRUE(store.markReceived(uuid));
    // Texts that differ from it only in case, or are not hexadecimal, are other ids.
    for (const std::string other : {"0A1B2C3D-1111-2222-3333-444455556666", "0a1b2c3d-1111-2222-3333-44445555666z",
                                    "0a1b2c3d-1111-2222-3333-4444555566660", "0a1b2c3d 1111-2222-3333-444455556666"}) {
        SCOPED_TRACE(other);
        EXPECT_FALSE(store.isReceived(other));
        EXPECT_TRUE(store.markReceived(other));
        EXPECT_TRUE(store.isReceived(other));
    }
    // The UUID and its four near misses each count as one entry.
    EXPECT_EQ(store.receivedCount(), 5u);
    store.forgetReceived(uuid);
    EXPECT_FALSE(store.isReceived(uuid));
    EXPECT_TRUE(store.isReceived("0A1B2C3D-1111-2222-3333-444455556666"));
    // False means the upper-case id is still there, so forgetting the lower-case one did not touch
    // it.
    EXPECT_FALSE(store.markReceived("0A1B2C3D-1111-2222-3333-444455556666"));
}

// Marking must test and insert as one step. If two threads could both find the id absent, both
// would get true and the same message would be handled twice.
TEST(LegacyStore, OneIdMarkedFromManyThreadsAtOnceIsNewToExactlyOne) {
    XmppMessageBase store;
    // A race shows only now and then, so it is tried again with a new id in each round.
    for (int round = 0; round < 50; ++round) {
        const std::string id = "id-" + std::to_string(round);
        std::atomic<int> fresh{0};
        // Holds the threads back until all four have been started, so their marks fall as close
        // together as possible.
        std::atomic<bool> go{false};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&] {
                while (!go.load()) std::this_thread::yield();
                if (store.markReceived(id)) ++fresh;
            });
        go = true;
        // The threads use id, fresh and go by reference, so they must end before the count is read
        // and before the round's variables go away.
        for (auto& thread : threads) thread.join();
        ASSERT_EQ(fresh.load(), 1) << id;
    }
}

// The group and discussion operations are twins: every case runs on both.
struct LegacyHeldKind {
    const char* name;
    // The stanza may be null: the id is then held, with its earlier text or, if it had none, an
    // empty one.
    void (XmppMessageBase::*hold)(const std::string&, const std::string&, const xmpp::Stanza*);
    // An empty optional means the key has no record, never held or cleared; an empty list means a
    // record whose messages were all removed.
    std::optional<std::vector<std::string>> (XmppMessageBase::*ids)(const std::string&) const;
    // An empty optional means the id is not held, unlike an empty string, which is an id held
    // without a stanza.
    std::optional<std::string> (XmppMessageBase::*xml)(const std::string&, const std::string&) const;
    void (XmppMessageBase::*remove)(const std::string&, const std::string&);
    bool (XmppMessageBase::*isHeld)(const std::string&, const std::string&) const;
    void (XmppMessageBase::*clear)(const std::string&);
};

// The entries follow the member order of the struct. Group and discussion methods have the same
// signatures, so one put in the wrong row would still compile and leave its twin untested.
const LegacyHeldKind kLegacyHeldKinds[] = {
    {"group", &XmppMessageBase::holdGroupMessage, &XmppMessageBase::heldGroupIds, &XmppMessageBase::heldGroupXml,
     &XmppMessageBase::removeHeldGroupMessage, &XmppMessageBase::isHeldGroupMessage, &XmppMessageBase::clearHeldGroup},
    {"discussion", &XmppMessageBase::holdDiscussionMessage, &XmppMessageBase::heldDiscussionIds,
     &XmppMessageBase::heldDiscussionXml, &XmppMessageBase::removeHeldDiscussionMessage,
     &XmppMessageBase::isHeldDiscussionMessage, &XmppMessageBase::clearHeldDiscussion},
};

using Ids = std::vector<std::string>;

TEST(LegacyStore, HeldMessagesKeepFirstHeldOrderAndTheNewestText) {
    for (const auto& kind : kLegacyHeldKinds) {
        SCOPED_TRACE(kind.name);
        // Made anew for each kind, so nothing held in the group pass can reach the discussion
        // pass.
        XmppMessageBase store;
        EXPECT_EQ((store.*kind.ids)("g1"), std::nullopt) << "never held";
        const auto first = legacyStoreStanza("m1", "one");
        const auto second = legacyStoreStanza("m2", "two");
        // Has the id of the first stanza with another body, to tell a replaced text from a kept
        // one.
        const auto again = legacyStoreStanza("m1", "one again");
        (store.*kind.hold)("g1", "m1", first.get());
        (store.*kind.hold)("g1", "m2", second.get());
        (store.*kind.hold)("g1", "m1", again.get());
        // Holding "m1" again neither adds a second entry nor moves it behind "m2".
        EXPECT_EQ((store.*kind.ids)("g1"), Ids({"m1", "m2"}));
        EXPECT_EQ((store.*kind.xml)("g1", "m1"), again->toXml()) << "the newer text replaces";
        // Held again without a stanza: the text stays.
        (store.*kind.hold)("g1", "m2", nullptr);
        EXPECT_EQ((store.*kind.xml)("g1", "m2"), second->toXml());
        // Held first without a stanza: the empty text, which gives no element.
        (store.*kind.hold)("g1", "m3", nullptr);
        EXPECT_TRUE((store.*kind.isHeld)("g1", "m3"));
        EXPECT_EQ((store.*kind.xml)("g1", "m3"), std::string());
        EXPECT_EQ(XmppMessageBase::tagFromXml(""), nullptr);
        EXPECT_EQ((store.*kind.xml)("g1", "none"), std::nullopt);
        // A change of the handed-out list leaves the store.
        auto copy = *(store.*kind.ids)("g1");
        copy.clear();
        EXPECT_EQ((store.*kind.ids)("g1"), Ids({"m1", "m2", "m3"}));
        // Empty keys and ids are ignored.
        (store.*kind.hold)("", "m9", first.get());
        (store.*kind.hold)("g1", "", first.get());
        EXPECT_EQ((store.*kind.ids)(""), std::nullopt);
        // The three are m1, m2 and m3; the hold with an empty id added nothing.
        EXPECT_EQ((store.*kind.ids)("g1")->size(), 3u);
        // Holding does not mark received.
        EXPECT_FALSE(store.isReceived("m1"));
    }
}

TEST(LegacyStore, RemovingLeavesAnEmptyRecordUntilTheKeyIsCleared) {
    for (const auto& kind : kLegacyHeldKinds) {
        SCOPED_TRACE(kind.name);
        XmppMessageBase store;
        const auto stanza = legacyStoreStanza("m1", "one");
        (store.*kind.hold)("g1", "m1", stanza.get());
        (store.*kind.hold)("g1", "m2", stanza.get());
        (store.*kind.hold)("g2", "m1", stanza.get());
        (store.*kind.remove)("g1", "none");
        (store.*kind.remove)("g9", "m1");
        // Removing an unknown id, or a known id under an unknown key, leaves the list as it was.
        EXPECT_EQ((store.*kind.ids)("g1"), Ids({"m1", "m2"}));
        // Walking the copy and removing each as it goes.
        const auto held = (store.*kind.ids)("g1");
        // The list is a copy, so the loop stays valid while the store's own list shrinks under it.
        for (const auto& id : *held) (store.*kind.remove)("g1", id);
        EXPECT_EQ((store.*kind.ids)("g1"), Ids{}) << "an empty record stays";
        EXPECT_FALSE((store.*kind.isHeld)("g1", "m1"));
        EXPECT_TRUE((store.*kind.isHeld)("g2", "m1")) << "the other key keeps its own";
        (store.*kind.clear)("g1");
        EXPECT_EQ((store.*kind.ids)("g1"), std::nullopt);
        // A hold after a removal goes to the end.
        (store.*kind.hold)("g2", "m2", stanza.get());
        (store.*kind.remove)("g2", "m1");
        (store.*kind.hold)("g2", "m1", stanza.get());
        // Removal gives up the place: m1 was first, and held again it follows m2. Holding it again
        // without the removal would have kept it first.
        EXPECT_EQ((store.*kind.ids)("g2"), Ids({"m2", "m1"}));
    }
}

// Uses the same key and id in both stores, so a shared record would show at once.
TEST(LegacyStore, GroupAndDiscussionStoresAreIndependent) {
    XmppMessageBase store;
    const auto stanza = legacyStoreStanza("m1", "one");
    store.holdGroupMessage("x", "m1", stanza.get());
    store.holdDiscussionMessage("x", "m1", stanza.get());
    store.removeHeldGroupMessage("x", "m1");
    EXPECT_FALSE(store.isHeldGroupMessage("x", "m1"));
    EXPECT_TRUE(store.isHeldDiscussionMessage("x", "m1"));
    store.clearHeldDiscussion("x");
    EXPECT_EQ(store.heldDiscussionIds("x"), std::nullopt);
    // The removal left the group an empty record, while the clear left the discussion none.
    EXPECT_EQ(store.heldGroupIds("x"), Ids{});
}

TEST(LegacyStore, TagFromXmlGivesAnIndependentElementOrNothing) {
    const std::string xml =
        "<message type='groupchat' from='g1@group.x/n::b@x' seq_id='s1'><body>a &amp; b</body>"
        "<x xmlns='jabber:x:data'><item jid='b@x'/></x></message>";
    const auto tag = XmppMessageBase::tagFromXml(xml);
    // Stops the test here, since the lines below dereference the element.
    ASSERT_NE(tag, nullptr);
    EXPECT_EQ(tag->elementName(), "message");
    EXPECT_EQ(tag->attributeValue("from"), "g1@group.x/n::b@x");
    ASSERT_NE(tag->childNamed("body"), nullptr);
    EXPECT_EQ(tag->childNamed("body")->text(), "a & b");
    ASSERT_NE(tag->childNamed("x"), nullptr);
    // Compares two serialised forms and not the input text, so the check does not depend on how
    // the input was spelled.
    EXPECT_EQ(XmppMessageBase::tagFromXml(tag->toXml())->toXml(), tag->toXml()) << "a round trip";
    // Covers empty, non-XML, unclosed, wrongly closed and cut-off texts; each has to give null and
    // not a partial element.
    for (const std::string bad : {"", "not xml", "<message><body>", "<a></b>", "<"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(XmppMessageBase::tagFromXml(bad), nullptr);
    }
}

}  // namespace
