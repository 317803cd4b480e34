/*
 * Checks the filters that a message session runs over its traffic: one for chat states, one for
 * message events, and the rules for attaching, ordering and deleting filters in general. An
 * incoming message updates what a filter knows about the peer and may call a handler; an outgoing
 * one passes through decorate, which can add elements; notices of a filter's own leave through the
 * session's sendTag, which is captured here as text. What a filter adds or sends depends on the
 * messages fed before, so the order of steps within a test matters. Filters built with a session
 * are made with new, since the session deletes those still attached when it ends.
 */
#include "xmpp/im/chatstatefilter.h"
#include "xmpp/im/messageeventfilter.h"
#include "xmpp/stream/messagehandler.h"
#include "xmpp/stream/messagesession.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

using namespace xmpp;

namespace {

const char* const kFilterPeer = "bob@localhost/pc";

// A session without a stream that keeps what it would send.
class CapturingSession : public MessageSession {
public:
    CapturingSession() : MessageSession(nullptr, JID(kFilterPeer)) {}
    void sendTag(Tag* element) override {
        sent.push_back(element->toXml());
        // The element is handed over by the caller, so without this delete each captured send
        // would leak.
        delete element;
    }
    std::vector<std::string> sent;
};

class ChatStateRecorder : public ChatStateHandler {
public:
    void handleChatState(const JID& sender, ChatState state) override { calls.emplace_back(sender.full(), state); }
    std::vector<std::pair<std::string, ChatState>> calls;
};

class EventRecorder : public MessageEventHandler {
public:
    void handleMessageEvent(const JID& sender, MessageEventType event) override {
        calls.emplace_back(sender.full(), event);
    }
    std::vector<std::pair<std::string, MessageEventType>> calls;
};

// Counts deletions so that ownership mistakes show up as wrong counts (and
// as double frees under the sanitizers).
class CountingFilter : public MessageFilter {
public:
    // The counter and the log belong to the test and must outlive the filter, as the destructor
    // still writes to the counter. The log is optional, and only the ordering test passes one; the
    // tag number tells filters apart in the log and in the decoration.
    CountingFilter(MessageSession* session, int* deleted, std::vector<int>* log = nullptr, int tag = 0)
        : MessageFilter(session), m_deleted(deleted), m_log(log), m_tag(tag) {}
    ~CountingFilter() override { ++*m_deleted; }
    void decorate(Tag* message) override {
        std::string name = "f";
        name += std::to_string(m_tag);
        // Passing message as the parent is what adds the new element to it, so the pointer need
        // not be kept. A tag number of 1 gives an element named f1.
        new Tag(message, name, std::string());
    }
    void filter(Stanza*) override {
        if (m_log) m_log->push_back(m_tag);
    }

private:
    int* m_deleted;
    std::vector<int>* m_log;
    int m_tag;
};

// Feeds one incoming message, given as XML, to filter.
void feed(MessageFilter& filter, const std::string& xml) {
    TagParse parsed(xml);
    // On failure this leaves only the helper, and the calling test continues.
    ASSERT_NE(parsed.stanza(), nullptr) << xml;
    // The stanza comes from parsed, which is gone once this function returns. A filter must copy
    // what it wants to keep, such as the request id that tests read afterwards.
    filter.filter(parsed.stanza());
}

std::string decorated(MessageFilter& filter) {
    // Starts from a bare message, so the result shows exactly what the filter adds. The call also
    // counts as an outgoing message for the filter, which matters for MessageEventFilter, where it
    // lets composing be sent again.
    Tag message("message");
    filter.decorate(&message);
    return message.toXml();
}

const std::string kActive = "<message><active xmlns='http://jabber.org/protocol/chatstates'/></message>";
const std::string kBare = "<message/>";

}  // namespace

// --- chat states -----------------------------------------------------------

TEST(ChatStateFilter, FreshFilterMarksOutgoingChatActive) {
    // A new filter assumes that the peer understands chat states until an incoming message shows
    // otherwise.
    ChatStateFilter filter(nullptr);
    EXPECT_EQ(decorated(filter), kActive);
    EXPECT_EQ(filter.lastSent(), ChatStateGone) << "decoration does not count as a sent state";
}

TEST(ChatStateFilter, IncomingMessagesSwitchDecorationOnAndOff) {
    ChatStateFilter filter(nullptr);
    ChatStateRecorder handler;
    filter.setChatStateHandler(&handler);

    feed(filter, "<message from='bob@localhost/pc' type='chat'><body>hi</body></message>");
    EXPECT_EQ(decorated(filter), kBare) << "a peer writing without chat states gets none";

    // A state child with a body counts only in the chat-state namespace.
    feed(filter, "<message from='bob@localhost/pc'><body>hi</body><active/></message>");
    EXPECT_EQ(decorated(filter), kBare);
    feed(filter,
         "<message from='bob@localhost/pc'><body>hi</body>"
         "<gone xmlns='http://jabber.org/protocol/chatstates'/></message>");
    // The peer's gone only proves that it knows chat states; the client's own messages are still
    // marked active.
    EXPECT_EQ(decorated(filter), kActive);
    EXPECT_TRUE(handler.calls.empty()) << "messages with a body never report a state";

    // Switches decoration off again, so that the bare notice that follows has something to change.
    feed(filter, "<message from='bob@localhost/pc'><body>hi</body></message>");
    EXPECT_EQ(decorated(filter), kBare);
    // A bare notice counts whatever namespace its state child carries.
    feed(filter, "<message from='bob@localhost/pc'><paused/></message>");
    EXPECT_EQ(decorated(filter), kActive);
    // Four messages with a body came before and reported nothing; the one call belongs to the
    // paused notice.
    ASSERT_EQ(handler.calls.size(), 1u);
    EXPECT_EQ(handler.calls[0].first, "bob@localhost/pc");
    EXPECT_EQ(handler.calls[0].second, ChatStatePaused);
}

TEST(ChatStateFilter, WithoutHandlerAnyIncomingMessageSwitchesStatesOff) {
    // One message is a bare notice and the other has a body. Each carries a proper state that
    // would leave the filter on if a handler were set.
    for (const char* xml : {"<message from='a@localhost'><composing "
                            "xmlns='http://jabber.org/protocol/chatstates'/></message>",
                            "<message from='a@localhost'><body>x</body><active "
                            "xmlns='http://jabber.org/protocol/chatstates'/></message>"}) {
        // Built anew for each message, or the second case would start with the filter already off
        // and prove nothing.
        ChatStateFilter filter(nullptr);
        feed(filter, xml);
        EXPECT_FALSE(filter.enabled()) << xml;
        EXPECT_EQ(decorated(filter), kBare) << xml;
    }
}

TEST(ChatStateFilter, NoticeReportsFirstStateInLookupOrder) {
    // In the first three rows the reported state is the second child, so the filter follows its
    // own order and not that of the message. The gone row has a foreign namespace and still
    // counts. In the jabber:x:event row composing sits one level too deep to be found, so the
    // filter switches off, as it does for an empty message. The last row has a body only in
    // another language; that does not count as a body here, so inactive is reported as from a bare
    // notice.
    const struct {
        const char* children;
        int reported;  // 0: handler not called
        bool enabled;
    } cases[] = {
        {"<paused/><composing/>", ChatStateComposing, true},
        {"<gone/><inactive/>", ChatStateInactive, true},
        {"<gone/><active/>", ChatStateActive, true},
        {"<gone xmlns='urn:other'/>", ChatStateGone, true},
        {"<x xmlns='jabber:x:event'><composing/></x>", 0, false},
        {"", 0, false},
        {"<body xml:lang='en'>text under another language</body><inactive/>", ChatStateInactive, true},
    };
    for (const auto& c : cases) {
        ChatStateFilter filter(nullptr);
        ChatStateRecorder handler;
        filter.setChatStateHandler(&handler);
        feed(filter, std::string("<message from='bob@localhost/pc'>") + c.children + "</message>");
        // Using 0 for "not called" works as long as no state in the rows has that value.
        if (c.reported) {
            ASSERT_EQ(handler.calls.size(), 1u) << c.children;
            EXPECT_EQ(handler.calls[0].second, c.reported) << c.children;
        } else {
            EXPECT_TRUE(handler.calls.empty()) << c.children;
        }
        EXPECT_EQ(filter.enabled(), c.enabled) << c.children;
    }
}

TEST(ChatStateFilter, ClearedHandlerIsNotCalled) {
    ChatStateFilter filter(nullptr);
    ChatStateRecorder handler;
    filter.setChatStateHandler(&handler);
    filter.clearChatStateHandler();
    // After clearing, the filter acts as if no handler had ever been set: the notice is not
    // reported, and it switches the filter off.
    feed(filter, "<message from='bob@localhost/pc'><composing/></message>");
    EXPECT_TRUE(handler.calls.empty());
    EXPECT_FALSE(filter.enabled());
}

TEST(ChatStateFilter, SetChatStateSendsOnlyChanges) {
    CapturingSession session;
    // Not deleted in the test: building the filter with a session attaches it, and the session
    // deletes it when it goes out of scope. The session must therefore be used no later than the
    // filter's last use.
    auto* filter = new ChatStateFilter(&session);

    filter->setChatState(ChatStateGone);
    EXPECT_TRUE(session.sent.empty()) << "gone is the state a fresh filter starts from";

    filter->setChatState(ChatStateActive);
    filter->setChatState(ChatStateActive);
    // The second active equals the last state sent and is dropped, so two calls give one message.
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0],
              "<message to='bob@localhost/pc' type='chat'>"
              "<active xmlns='http://jabber.org/protocol/chatstates'/></message>");

    filter->setChatState(ChatStateComposing);
    ASSERT_EQ(session.sent.size(), 2u);
    EXPECT_EQ(session.sent[1],
              "<message to='bob@localhost/pc' type='chat'>"
              "<composing xmlns='http://jabber.org/protocol/chatstates'/></message>");

    // A value outside the table still counts as sent, with no state child.
    filter->setChatState(static_cast<ChatState>(3));
    ASSERT_EQ(session.sent.size(), 3u);
    EXPECT_EQ(session.sent[2], "<message to='bob@localhost/pc' type='chat'/>");
    EXPECT_EQ(filter->lastSent(), 3);
}

TEST(ChatStateFilter, SetChatStateSendsNothingWhenOffOrDetached) {
    CapturingSession session;
    auto* filter = new ChatStateFilter(&session);
    // A body without a state child switches the filter off, so the composing below, though a
    // change of state, must not go out.
    feed(*filter, "<message from='bob@localhost/pc'><body>no states here</body></message>");
    filter->setChatState(ChatStateComposing);
    EXPECT_TRUE(session.sent.empty());

    ChatStateFilter detached(nullptr);
    detached.setChatState(ChatStateComposing);  // built, then dropped (no leak under ASan)
    // The state is recorded even though there was no session to carry it; lastSent therefore tells
    // the last change accepted, not that something was delivered.
    EXPECT_EQ(detached.lastSent(), ChatStateComposing);
}

// --- message events --------------------------------------------------------

TEST(MessageEventFilter, DecorationRequestsDefaultEventsInFixedOrder) {
    // The defaults are a set of bits. 15 asks for all four events, while 0xA is 8 + 2 and gives
    // delivered and composing only. The children come out in a fixed order. 0x10 matches no known
    // event but is not zero, so the x element is still added, empty; only 0 leaves the message
    // bare.
    const struct {
        int defaults;
        const char* expected;
    } cases[] = {
        {15,
         "<message><x xmlns='jabber:x:event'><offline/><delivered/><displayed/><composing/>"
         "</x></message>"},
        {0xA, "<message><x xmlns='jabber:x:event'><delivered/><composing/></x></message>"},
        {0, "<message/>"},
        {0x10, "<message><x xmlns='jabber:x:event'/></message>"},
    };
    for (const auto& c : cases) {
        MessageEventFilter filter(nullptr, c.defaults);
        EXPECT_EQ(decorated(filter), c.expected) << c.defaults;
    }
}

TEST(MessageEventFilter, RequestedEventsAreAnsweredOnce) {
    CapturingSession session;
    // 15 is what this side asks of the peer. What the peer asks for is kept apart in
    // requestedEvents and is filled only by incoming messages.
    auto* filter = new MessageEventFilter(&session, 15);
    EventRecorder handler;
    // Must come before the first message is fed, because requests are not recorded while no
    // handler is set.
    filter->setEventHandler(&handler);

    feed(*filter,
         "<message from='bob@localhost/pc' id='m1' type='chat'><body>hi</body>"
         "<x xmlns='jabber:x:event'><displayed/><delivered/></x></message>");
    // The children of the x element become bits, whatever their order, and the message id is kept
    // so that later answers can name the message they are about. With a body present this is a
    // request and not a report, hence no handler call.
    EXPECT_EQ(filter->requestedEvents(), MessageEventDelivered | MessageEventDisplayed);
    EXPECT_EQ(filter->lastRequestId(), "m1");
    EXPECT_TRUE(handler.calls.empty());

    filter->raiseMessageEvent(MessageEventDelivered);
    filter->raiseMessageEvent(MessageEventDelivered);
    filter->raiseMessageEvent(MessageEventOffline);
    // Three calls give one message: the first delivered is answered and its bit cleared, the
    // second finds the bit gone, and offline was never requested.
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0],
              "<message to='bob@localhost/pc'><x xmlns='jabber:x:event'>"
              "<id>m1</id><delivered/></x></message>");
    EXPECT_EQ(filter->requestedEvents(), MessageEventDisplayed);

    // Cancel needs no request from the peer. It goes out with the remembered id and no event
    // child.
    filter->raiseMessageEvent(MessageEventCancel);
    ASSERT_EQ(session.sent.size(), 2u);
    EXPECT_EQ(session.sent[1], "<message to='bob@localhost/pc'><x xmlns='jabber:x:event'><id>m1</id></x></message>");

    // A bare notice without events forgets the request.
    feed(*filter, "<message from='bob@localhost/pc'/>");
    EXPECT_EQ(filter->requestedEvents(), 0);
    EXPECT_EQ(filter->lastRequestId(), "");
    filter->raiseMessageEvent(MessageEventDisplayed);
    EXPECT_EQ(session.sent.size(), 2u);
    // Nothing is requested any more, so displayed was held back just above, yet cancel is still
    // sent. Its id element is empty because the bare notice made the filter forget m1.
    filter->raiseMessageEvent(MessageEventCancel);
    ASSERT_EQ(session.sent.size(), 3u);
    EXPECT_EQ(session.sent[2], "<message to='bob@localhost/pc'><x xmlns='jabber:x:event'><id/></x></message>");
}

TEST(MessageEventFilter, ComposingIsSentOncePerOutgoingMessage) {
    CapturingSession session;
    auto* filter = new MessageEventFilter(&session, 15);
    EventRecorder handler;
    filter->setEventHandler(&handler);
    feed(*filter,
         "<message from='bob@localhost/pc' id='r7'><body>hi</body>"
         "<x xmlns='jabber:x:event'><composing/></x></message>");

    filter->raiseMessageEvent(MessageEventComposing);
    // Unlike delivered, composing keeps its request bit after being sent. The repeat is held back
    // because composing was the last event sent, not because the request is used up.
    filter->raiseMessageEvent(MessageEventComposing);
    ASSERT_EQ(session.sent.size(), 1u);
    EXPECT_EQ(session.sent[0],
              "<message to='bob@localhost/pc'><x xmlns='jabber:x:event'>"
              "<id>r7</id><composing/></x></message>");
    EXPECT_EQ(filter->requestedEvents(), MessageEventComposing) << "composing stays requested";

    Tag outgoing("message");
    // Decorating an outgoing message resets the last event sent, so the next composing goes out
    // again, still answering r7.
    filter->decorate(&outgoing);
    filter->raiseMessageEvent(MessageEventComposing);
    EXPECT_EQ(session.sent.size(), 2u);

    // With no default events the decoration adds nothing but still re-arms.
    auto* quiet = new MessageEventFilter(&session, 0);
    quiet->setEventHandler(&handler);
    feed(*quiet,
         "<message from='bob@localhost/pc' id='r8'><body>hi</body>"
         "<x xmlns='jabber:x:event'><composing/></x></message>");
    quiet->raiseMessageEvent(MessageEventComposing);
    // Besides checking the text, this call is the step that resets lastSent to 0; without it the
    // composing below would be dropped.
    EXPECT_EQ(decorated(*quiet), "<message/>");
    EXPECT_EQ(quiet->lastSent(), 0);
    quiet->raiseMessageEvent(MessageEventComposing);
    // Both filters share the session: two messages came from the first filter and two from quiet,
    // one before and one after its decoration.
    EXPECT_EQ(session.sent.size(), 4u);
}

TEST(MessageEventFilter, NoticesReportTheFirstEventInLookupOrder) {
    // The first two rows list composing first, yet displayed or offline is reported, so the
    // filter's order decides and not the message's. An x element with no event child means cancel,
    // with or without an id.
    const struct {
        const char* events;
        MessageEventType expected;
    } cases[] = {
        {"<composing/><displayed/>", MessageEventDisplayed},
        {"<composing/><offline/>", MessageEventOffline},
        {"<delivered/>", MessageEventDelivered},
        {"<composing/>", MessageEventComposing},
        {"<id>m1</id>", MessageEventCancel},
        {"", MessageEventCancel},
    };
    for (const auto& c : cases) {
        MessageEventFilter filter(nullptr, 15);
        EventRecorder handler;
        filter.setEventHandler(&handler);
        feed(filter,
             std::string("<message from='bob@localhost/pc'><x xmlns='jabber:x:event'>") + c.events + "</x></message>");
        ASSERT_EQ(handler.calls.size(), 1u) << c.events;
        EXPECT_EQ(handler.calls[0].first, "bob@localhost/pc");
        EXPECT_EQ(handler.calls[0].second, c.expected) << c.events;
    }
}

TEST(MessageEventFilter, EventElementNeedNotBeTheFirstX) {
    MessageEventFilter filter(nullptr, 15);
    EventRecorder handler;
    filter.setEventHandler(&handler);
    // The x elements are told apart by namespace. If the search stopped at the first one, the
    // filter would either miss the request or record offline instead of delivered.
    feed(filter,
         "<message from='bob@localhost/pc' id='q'><body>hi</body>"
         "<x xmlns='jabber:x:oob'><offline/></x>"
         "<x xmlns='jabber:x:event'><delivered/></x></message>");
    EXPECT_EQ(filter.requestedEvents(), MessageEventDelivered);
    EXPECT_EQ(filter.lastRequestId(), "q");
}

TEST(MessageEventFilter, WithoutHandlerRequestsAreNotRecorded) {
    MessageEventFilter filter(nullptr, 15);
    feed(filter,
         "<message from='bob@localhost/pc' id='m1'><body>hi</body>"
         "<x xmlns='jabber:x:event'><delivered/></x></message>");
    // With a handler set, the same message would leave the delivered bit and the id m1; here
    // neither is stored.
    EXPECT_EQ(filter.requestedEvents(), 0);
    EXPECT_EQ(filter.lastRequestId(), "");
}

TEST(MessageEventFilter, FeatureNotImplementedDisablesForGood) {
    CapturingSession session;
    auto* filter = new MessageEventFilter(&session, 15);
    EventRecorder handler;
    filter->setEventHandler(&handler);
    // Records a request first, so that there is something the errors below could wrongly clear.
    feed(*filter,
         "<message from='bob@localhost/pc' id='m1'><body>hi</body>"
         "<x xmlns='jabber:x:event'><delivered/></x></message>");

    // Any other error leaves the filter working.
    feed(*filter,
         "<message from='bob@localhost/pc' type='error'><error type='cancel'>"
         "<item-not-found xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></message>");
    EXPECT_FALSE(filter->disabled());
    // The error message has neither body nor events, but it does not wipe the request as an
    // ordinary bare notice would, so errors must be dealt with before that step.
    EXPECT_EQ(filter->requestedEvents(), MessageEventDelivered);

    feed(*filter,
         "<message from='bob@localhost/pc' type='error'><error type='cancel'>"
         "<feature-not-implemented xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
         "</error></message>");
    EXPECT_TRUE(filter->disabled());

    filter->raiseMessageEvent(MessageEventDelivered);
    // Cancel is the telling case: it needs no request, so only the disabled state can hold it
    // back.
    filter->raiseMessageEvent(MessageEventCancel);
    EXPECT_TRUE(session.sent.empty());
    EXPECT_EQ(decorated(*filter), "<message/>");
    // The handler is still set and this notice would normally report composing. Disabling thus
    // covers incoming reports as well as raised events and decoration.
    feed(*filter,
         "<message from='bob@localhost/pc'><x xmlns='jabber:x:event'><composing/></x>"
         "</message>");
    EXPECT_TRUE(handler.calls.empty());
}

// --- attachment and ownership ---------------------------------------------

TEST(MessageFilter, SessionRunsFiltersInAttachmentOrder) {
    // Declared outside the block because the filters' destructors, run by the session at its end,
    // still write to this counter.
    int deleted = 0;
    std::vector<int> log;
    {
        CapturingSession session;
        auto* first = new CountingFilter(&session, &deleted, &log, 1);
        // The pointer can be dropped at once, since the constructor attaches the filter and the
        // session then owns it.
        new CountingFilter(&session, &deleted, &log, 2);
        ASSERT_EQ(session.filters().size(), 2u);

        TagParse parsed("<message from='bob@localhost/pc'><body>x</body></message>");
        session.handleMessage(parsed.stanza());
        EXPECT_EQ(log, (std::vector<int>{1, 2}));

        // Attaching again to the same session moves the filter to the end.
        first->attachTo(&session);
        log.clear();
        session.handleMessage(parsed.stanza());
        // Attaching again removes the old entry before adding the new one. Each filter still runs
        // once per message; a mere append would have logged 1, 2, 1.
        EXPECT_EQ(log, (std::vector<int>{2, 1}));

        Tag message("message");
        session.decorate(&message);
        // Decoration walks the list in the same order as filtering, so f2 now comes before f1.
        EXPECT_EQ(message.toXml(), "<message><f2/><f1/></message>");
    }
    EXPECT_EQ(deleted, 2) << "the session deletes its filters";
}

TEST(MessageFilter, AttachToMovesBetweenSessions) {
    int deleted = 0;
    CapturingSession a;
    CapturingSession b;
    auto* filter = new CountingFilter(&a, &deleted);
    // The filter has to leave a's list as it enters b's; an entry in both would have both sessions
    // delete it.
    filter->attachTo(&b);
    EXPECT_TRUE(a.filters().empty());
    ASSERT_EQ(b.filters().size(), 1u);
    EXPECT_EQ(filter->session(), &b);

    // Null detaches without a new owner, so the filter is the test's to delete from here on.
    filter->attachTo(nullptr);
    EXPECT_TRUE(b.filters().empty());
    EXPECT_EQ(filter->session(), nullptr);
    delete filter;
    EXPECT_EQ(deleted, 1);
}

TEST(MessageFilter, FilterDeletedWhileAttachedLeavesNoDanglingEntry) {
    int deleted = 0;
    CapturingSession session;
    auto* filter = new CountingFilter(&session, &deleted);
    // The base destructor has to take the filter out of the session's list. An entry left behind
    // would be called by handleMessage below and deleted again with the session.
    delete filter;
    EXPECT_TRUE(session.filters().empty());
    TagParse parsed("<message from='bob@localhost/pc'><body>x</body></message>");
    session.handleMessage(parsed.stanza());  // must not reach the deleted filter
    EXPECT_EQ(deleted, 1);
}

TEST(MessageFilter, FilterAddedTwiceIsDeletedOnce) {
    int deleted = 0;
    {
        CapturingSession session;
        auto* filter = new CountingFilter(&session, &deleted);
        // The constructor has already attached the filter, so this makes a second entry for the
        // same pointer. addFilter does not look for duplicates, which leaves it to the session's
        // destructor to delete each filter once.
        session.addFilter(filter);
        EXPECT_EQ(session.filters().size(), 2u);
    }
    EXPECT_EQ(deleted, 1);
}

TEST(MessageFilter, DisposeFilter) {
    int deleted = 0;
    CapturingSession session;
    auto* filter = new CountingFilter(&session, &deleted);
    // Null is accepted and takes up an entry. With the next line the list holds filter, null,
    // filter.
    session.addFilter(nullptr);
    session.addFilter(filter);

    // Takes out the one null entry, leaving the two of filter, and deletes nothing.
    session.disposeFilter(nullptr);
    ASSERT_EQ(session.filters().size(), 2u) << "a null pointer removes only null entries";
    EXPECT_EQ(deleted, 0);

    // Both entries for the pointer have to go along with the single delete, or the remaining one
    // would dangle.
    session.disposeFilter(filter);
    EXPECT_TRUE(session.filters().empty()) << "every occurrence goes";
    EXPECT_EQ(deleted, 1);

    auto* kept = new CountingFilter(&session, &deleted);
    session.removeFilter(kept);
    EXPECT_TRUE(session.filters().empty());
    EXPECT_EQ(deleted, 1) << "removing does not delete";
    kept->attachTo(nullptr);
    // removeFilter gave the filter back without deleting it, so freeing it is up to the test.
    delete kept;
}
