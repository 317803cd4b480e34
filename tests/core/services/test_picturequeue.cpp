// The picture workers' download queue: senders and lines taken in turn, the
// looked-at pictures first, a picture queued once, a retry's pause waited
// out in the queue.
#include "core/services/picturequeue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <string>
#include <vector>

namespace {

PictureRequest picture(const std::string& name, const std::string& uploader, const std::string& line = "line") {
    return PictureRequest{name, uploader, "me", "/cache/", "127.0.0.1:1", line};
}

// The names in the order the queue gives them, until it is empty.
std::vector<std::string> drain(PictureQueue& queue) {
    std::vector<std::string> names;
    while (auto request = queue.take()) names.push_back(request->pictureName);
    return names;
}

// Where `name` comes in `order`; the size when it does not.
std::size_t placeOf(const std::vector<std::string>& order, const std::string& name) {
    return std::size_t(std::find(order.begin(), order.end(), name) - order.begin());
}

TEST(PictureQueue, ASendersManyPicturesHoldAnotherSendersBackByOneAtMost) {
    struct Case {
        const char* what;
        std::string uploader, line;  // of the one picture queued after the hundred
        std::size_t latest;          // its place in the order at the latest
    };
    const std::vector<Case> cases = {
        {"another sender", "alice", "a1", 1},
        {"another line of the same sender", "mallory", "m2", 1},
        // One line's turn is the sender's: a line of the same sender waits
        // for the sender's turn too.
        {"the same line", "mallory", "m1", 100},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PictureQueue queue;
        for (int i = 0; i < 100; ++i) queue.add(picture("m" + std::to_string(i), "mallory", "m1"));
        queue.add(picture("late", c.uploader, c.line));
        const std::vector<std::string> order = drain(queue);
        EXPECT_EQ(order.size(), 101u) << "every picture once";
        EXPECT_LE(placeOf(order, "late"), c.latest);
    }
    // A thousand lines of a sender are one sender's turn: a second sender's
    // pictures alternate with them.
    PictureQueue queue;
    for (int i = 0; i < 1000; ++i) queue.add(picture("m" + std::to_string(i), "mallory", "line" + std::to_string(i)));
    for (int i = 0; i < 3; ++i) queue.add(picture("a" + std::to_string(i), "alice", "a"));
    const std::vector<std::string> order = drain(queue);
    EXPECT_EQ(std::vector<std::string>(order.begin(), order.begin() + 6),
              (std::vector<std::string>{"m0", "a0", "m1", "a1", "m2", "a2"}));
}

TEST(PictureQueue, TheLookedAtPicturesComeFirstAndEveryPictureOnce) {
    PictureQueue queue;
    for (int i = 0; i < 50; ++i) queue.add(picture("m" + std::to_string(i), "mallory"));
    queue.add(picture("b0", "bob"));
    // Looked at before it is queued, and after.
    queue.lookAt({"a0", "b0", "m40"});
    queue.add(picture("a0", "alice"));
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) order.push_back(queue.take()->pictureName);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()), (std::set<std::string>{"a0", "b0", "m40"}));

    // Another log looked at: the last set goes back to its turn.
    queue.lookAt({"m7"});
    queue.add(picture("b1", "bob"));
    EXPECT_EQ(queue.take()->pictureName, "m7");
    queue.lookAt({});
    const std::vector<std::string> rest = drain(queue);
    EXPECT_LE(placeOf(rest, "b1"), 1u);
    order.push_back("m7");
    order.insert(order.end(), rest.begin(), rest.end());
    EXPECT_EQ(order.size(), 53u);
    EXPECT_EQ(std::set<std::string>(order.begin(), order.end()).size(), 53u) << "none twice, none lost";
    EXPECT_TRUE(queue.empty());
}

TEST(PictureQueue, APictureQueuedTwiceIsOneRequest) {
    PictureQueue queue;
    EXPECT_TRUE(queue.add(picture("p", "alice", "first")));
    EXPECT_FALSE(queue.add(picture("p", "alice", "second")));
    EXPECT_EQ(queue.size(), 1u);
    const auto taken = queue.take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->line, "first") << "the first request stands";
    EXPECT_FALSE(queue.take());
    // Asked for again once taken (a failed download): queued again.
    EXPECT_TRUE(queue.add(picture("p", "alice", "second")));
    EXPECT_EQ(drain(queue), std::vector<std::string>{"p"});
}

// A taker that holds a sender back (a download of it running): the others
// are served meanwhile, the looked-at pictures of the others still first,
// and the held sender keeps its place, first again once allowed.
TEST(PictureQueue, ASenderHeldBackIsPassedOverAndKeepsItsPlace) {
    PictureQueue queue;
    for (int i = 0; i < 3; ++i) queue.add(picture("m" + std::to_string(i), "mallory"));
    for (int i = 0; i < 3; ++i) queue.add(picture("a" + std::to_string(i), "alice"));
    queue.add(picture("b0", "bob"));
    queue.lookAt({"m1", "b0"});
    using Verdict = PictureQueue::Verdict;
    const auto notMallory = [](const PictureRequest& request) {
        return request.uploader != "mallory" ? Verdict::Take : Verdict::SkipSender;
    };
    std::vector<std::string> order;
    for (int i = 0; i < 3; ++i) order.push_back(queue.take(notMallory)->pictureName);
    EXPECT_EQ(order, (std::vector<std::string>{"b0", "a0", "a1"}));
    const auto nobody = [](const PictureRequest&) { return Verdict::SkipSender; };
    EXPECT_FALSE(queue.take(nobody)) << "every sender held back: nothing to take";
    EXPECT_EQ(queue.size(), 4u);
    EXPECT_EQ(drain(queue), (std::vector<std::string>{"m1", "m0", "a2", "m2"}));
}

// A failed picture waits out its retry's pause in the queue: its sender's
// other lines and every other sender go meanwhile, and it goes once due.
TEST(PictureQueue, ARetrysPauseHoldsBackOnlyThePictureThatWaits) {
    using Clock = PictureRequest::Clock;
    const Clock::time_point now = Clock::now();
    for (const bool lookedAt : {false, true}) {
        SCOPED_TRACE(lookedAt ? "looked at" : "not looked at");
        PictureQueue queue;
        PictureRequest paused = picture("p1", "alice", "l1");
        paused.failures = 1;
        paused.notBefore = now + std::chrono::seconds(2);
        queue.add(paused);
        queue.add(picture("p2", "alice", "l2"));
        queue.add(picture("q1", "bob", "l3"));
        if (lookedAt) queue.lookAt({"p1", "p2", "q1"});
        const auto any = [](const PictureRequest&) { return PictureQueue::Verdict::Take; };
        const auto next = [&](Clock::time_point at) {
            const auto taken = lookedAt ? queue.takeLookedAt(any, at) : queue.take(any, at);
            return taken ? taken->pictureName : std::string("none");
        };
        EXPECT_EQ(next(now), "p2");
        EXPECT_EQ(next(now), "q1");
        EXPECT_EQ(next(now), "none") << "the paused picture waits";
        ASSERT_EQ(queue.nextDue(now), paused.notBefore);
        EXPECT_FALSE(queue.nextDue(paused.notBefore)) << "none waits beyond it";
        const auto due = lookedAt ? queue.takeLookedAt(any, paused.notBefore) : queue.take(any, paused.notBefore);
        ASSERT_TRUE(due);
        EXPECT_EQ(due->failures, 1);
        EXPECT_TRUE(queue.empty());
        EXPECT_FALSE(queue.nextDue(now));
    }
}

// A picture the taker cannot take now (its server busy) lets the sender's
// next lines go, as far as kLinesLooked of them; a busy sender lets none.
TEST(PictureQueue, APictureHeldBackLetsItsSendersNextLineGoAndABusySenderNone) {
    using Verdict = PictureQueue::Verdict;
    PictureQueue queue;
    for (int i = 0; i < PictureQueue::kLinesLooked + 2; ++i) {
        PictureRequest request = picture("hang" + std::to_string(i), "mallory", "line" + std::to_string(i));
        request.pictureServer = "hanging:1";
        queue.add(request);
    }
    queue.add(picture("ok", "mallory", "last"));
    const auto notHanging = [](const PictureRequest& request) {
        return request.pictureServer == "hanging:1" ? Verdict::SkipPicture : Verdict::Take;
    };
    EXPECT_FALSE(queue.take(notHanging)) << "beyond the lines looked at";
    // Fewer held lines in front: the sender's next line goes.
    PictureQueue near;
    PictureRequest held = picture("hang", "mallory", "first");
    held.pictureServer = "hanging:1";
    near.add(held);
    near.add(picture("ok", "mallory", "second"));
    const auto taken = near.take(notHanging);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->pictureName, "ok");
    const auto busy = [](const PictureRequest&) { return Verdict::SkipSender; };
    near.add(picture("ok2", "mallory", "third"));
    EXPECT_FALSE(near.take(busy));
    EXPECT_EQ(drain(near), (std::vector<std::string>{"hang", "ok2"})) << "the held line kept its place";
}

// The worker of the looked-at chat takes only its pictures; the log's
// request for a picture the reader queued makes it the log's.
TEST(PictureQueue, TheLookedAtTakerTakesOnlyLookedAtPicturesAndALogsRequestIsWatched) {
    PictureQueue queue;
    queue.add(picture("reader", "alice"));
    queue.add(picture("other", "bob"));
    PictureRequest asked = picture("reader", "alice");
    asked.watched = true;
    EXPECT_FALSE(queue.add(asked)) << "one download";
    EXPECT_EQ(queue.lookAt({"reader", "gone"}), std::vector<std::string>{"alice"});
    const auto any = [](const PictureRequest&) { return PictureQueue::Verdict::Take; };
    const auto first = queue.takeLookedAt(any, PictureRequest::Clock::now());
    ASSERT_TRUE(first);
    EXPECT_EQ(first->pictureName, "reader");
    EXPECT_TRUE(first->watched);
    EXPECT_FALSE(queue.takeLookedAt(any, PictureRequest::Clock::now())) << "bob's picture is not looked at";
    EXPECT_EQ(drain(queue), std::vector<std::string>{"other"});
}

}  // namespace
