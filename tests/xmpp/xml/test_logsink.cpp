/*
 * Checks which log lines LogSink hands to which handler, and that Mutex with MutexGuard keeps
 * threads apart. A handler is registered with a minimum level and an area mask; a line reaches it
 * when the level is high enough, an area bit is shared and the handler's own takesLines agrees.
 * wants gives the same answer in advance, without delivering anything. LogRecorder stores what
 * arrives, so the tests count and inspect its lines. The mutex test compares a counter shared by
 * four threads with a total worked out without them.
 */
#include "xmpp/xml/logsink.h"
#include "xmpp/xml/mutex.h"

#include "tests/xmpp/logrecorder.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace {

TEST(LogSink, SelectsLinesByMinimumLevelAndSharedAreaBit) {
    struct Case {
        int level;
        int area;
        bool delivered;
    };
    // Plain numbers, so that each row shows its bits. In the second row 0x6 & 0x4 is nonzero, so
    // the line is delivered although the masks are not equal.
    const Case cases[] = {
        {2, 0x4, true},   // above the minimum level
        {1, 0x6, true},   // one area bit in common is enough
        {1, 0x4, true},   // exactly the minimum level
        {0, 0x4, false},  // below the minimum level
        {2, 0x8, false},  // no area bit in common
        {2, 0x0, false},
    };
    for (const Case& c : cases) {
        // A new sink for each row; otherwise handlers registered by earlier rows would still be
        // there.
        xmpp::LogSink sink;
        LogRecorder handler;
        sink.addLogHandler(xmpp::LogWarning, xmpp::AreaClient, &handler);
        sink.log(c.level, c.area, "line");
        EXPECT_EQ(handler.lines.size(), c.delivered ? 1u : 0u) << "level " << c.level << " area " << c.area;
    }
}

// A handler may decline lines it would drop; the sink then does not deliver
// them, and wants() (asked before an incoming element is written out for the
// log) answers yes only when a selected handler takes them.
TEST(LogSink, LinesAreWantedOnlyBySelectedHandlersThatTakeThem) {
    struct Declining : LogRecorder {
        bool takes = true;
        // Ignores level and area, so that only the flag decides for a line the sink has already
        // selected.
        bool takesLines(int, int) const override { return takes; }
    };
    struct Case {
        int level;
        int area;
        bool takes;
        bool wanted;
    };
    const Case cases[] = {
        {xmpp::LogDebug, xmpp::AreaXmlIncoming, true, true},
        {xmpp::LogDebug, xmpp::AreaXmlIncoming, false, false},  // selected, but declined
        {xmpp::LogDebug, xmpp::AreaXmlOutgoing, true, false},   // not selected
        {xmpp::LogError, xmpp::AreaClient, false, false},
    };
    for (const Case& c : cases) {
        xmpp::LogSink sink;
        // With no handler registered, no line is wanted at any level.
        EXPECT_FALSE(sink.wants(c.level, c.area));
        Declining handler;
        handler.takes = c.takes;
        sink.addLogHandler(xmpp::LogDebug, xmpp::AreaXmlIncoming | xmpp::AreaClient, &handler);
        EXPECT_EQ(sink.wants(c.level, c.area), c.wanted) << "level " << c.level << " area " << c.area;
        sink.logStanza(c.level, c.area, "<iq/>", 1, "iq");
        // Delivery has to agree with the answer just given by wants; a caller that skips writing
        // out the element loses nothing.
        EXPECT_EQ(handler.lines.size(), c.wanted ? 1u : 0u) << "level " << c.level << " area " << c.area;
        // Another handler that takes them makes them wanted again.
        LogRecorder taking;
        // The declining handler stays registered; one that takes the line is enough for a yes.
        sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &taking);
        EXPECT_TRUE(sink.wants(c.level, c.area));
    }
}

TEST(LogSink, PlainLinesCarryNoStanzaKindOrName) {
    xmpp::LogSink sink;
    LogRecorder handler;
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &handler);
    sink.log(xmpp::LogDebug, xmpp::AreaXmlOutgoing, "<message/>");
    // Stops before lines[0] is read from an empty list.
    ASSERT_EQ(handler.lines.size(), 1u);
    EXPECT_EQ(handler.lines[0].level, xmpp::LogDebug);
    EXPECT_EQ(handler.lines[0].area, xmpp::AreaXmlOutgoing);
    EXPECT_EQ(handler.lines[0].message, "<message/>");
    // Kind 0 and an empty name are what a handler sees for a line sent through log instead of
    // logStanza.
    EXPECT_EQ(handler.lines[0].stanzaKind, 0);
    EXPECT_EQ(handler.lines[0].name, "");
}

TEST(LogSink, LogStanzaPassesKindAndNameThroughTheSameSelection) {
    xmpp::LogSink sink;
    LogRecorder incoming;
    LogRecorder outgoingOnly;
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &incoming);
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaXmlOutgoing, &outgoingOnly);

    // Both handlers accept the level, so the area mask alone keeps the line from the second one.
    sink.logStanza(xmpp::LogDebug, xmpp::AreaXmlIncoming, "<message to='a'/>", 2, "message");

    ASSERT_EQ(incoming.lines.size(), 1u);
    EXPECT_EQ(incoming.lines[0].area, xmpp::AreaXmlIncoming);
    EXPECT_EQ(incoming.lines[0].message, "<message to='a'/>");
    EXPECT_EQ(incoming.lines[0].stanzaKind, 2);
    EXPECT_EQ(incoming.lines[0].name, "message");
    EXPECT_TRUE(outgoingOnly.lines.empty());
}

TEST(LogSink, RegisteringAgainReplacesLevelAndMask) {
    xmpp::LogSink sink;
    LogRecorder handler;
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &handler);
    // The same handler pointer again, now stricter in both respects. The second line below fails
    // on level alone and the third on area alone, so each new setting is tested separately.
    sink.addLogHandler(xmpp::LogError, xmpp::AreaTcp, &handler);

    sink.log(xmpp::LogError, xmpp::AreaTcp, "kept");
    sink.log(xmpp::LogWarning, xmpp::AreaTcp, "below the new level");
    sink.log(xmpp::LogError, xmpp::AreaStream, "outside the new mask");

    // One entry: the kept line arrives once, not once per registration.
    ASSERT_EQ(handler.lines.size(), 1u);
    EXPECT_EQ(handler.lines[0].message, "kept");
}

TEST(LogSink, NullHandlerAndNoHandlersAreHarmless) {
    xmpp::LogSink sink;
    sink.log(xmpp::LogError, xmpp::AreaAll, "nobody listens");
    LogRecorder handler;
    // Registering null must not upset the sink: the next line still reaches the real handler, and
    // only once.
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, nullptr);
    sink.addLogHandler(xmpp::LogDebug, xmpp::AreaAll, &handler);
    sink.log(xmpp::LogError, xmpp::AreaStream, "line");
    EXPECT_EQ(handler.lines.size(), 1u);
}

void incrementWithEarlyReturn(xmpp::Mutex& mutex, int& counter, bool returnEarly) {
    // The guard's destructor releases the mutex, on the early return as well as at the end. The
    // increment happens before that, still under the lock.
    xmpp::MutexGuard guard(mutex);
    if (returnEarly) return;
    ++counter;
}

TEST(Mutex, GuardExcludesOtherThreadsAndUnlocksOnEveryPath) {
    xmpp::Mutex mutex;
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // t is captured by value because the loop changes it while threads are already running;
        // the mutex and counter are shared by reference.
        threads.emplace_back([&mutex, &counter, t] {
            // Adding t shifts the pattern, so the threads do not all return early on the same i.
            for (int i = 0; i < 10000; ++i) incrementWithEarlyReturn(mutex, counter, (i + t) % 3 == 0);
        });
    }
    // All threads must have ended before the counter is read below without the lock.
    for (auto& thread : threads) thread.join();

    // The same condition counted on one thread: 6666 + 6667 + 6667 + 6666 = 26666. A lost update
    // would leave the counter below that.
    int expected = 0;
    for (int t = 0; t < 4; ++t)
        for (int i = 0; i < 10000; ++i) expected += (i + t) % 3 == 0 ? 0 : 1;
    EXPECT_EQ(counter, expected);

    // A guard left held would block this forever.
    mutex.lock();
    mutex.unlock();
}

}  // namespace
