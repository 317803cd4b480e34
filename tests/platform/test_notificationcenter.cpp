/*
 * Checks the notification center both with posts matched by name and with typed notices that
 * travel under such names. Observers run inside post, on the posting thread and in registration
 * order, so a test can compare a plain list of calls afterwards. An observer registered under the
 * empty name hears posts of any name, while a typed observer is called only for a notification
 * that carries a notice of its own type.
 */
#include "platform/notificationcenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/notice.h"

using platform::Notification;
using platform::NotificationCenter;

namespace {
struct Sender : platform::Object {};
}  // namespace

TEST(NotificationCenter, CallsObserversOfTheNameInRegistrationOrderWithTheNotification) {
    NotificationCenter center;
    std::vector<std::string> calls;
    auto sender = std::make_shared<Sender>();
    center.addObserver("onLoginOk", [&](const Notification& n) {
        calls.push_back("first:" + n.name);
        EXPECT_EQ(n.object, sender);
        EXPECT_EQ(n.userInfo.at("jid"), platform::Value("a@localhost"));
    });
    center.addObserver("", [&](const Notification& n) { calls.push_back("all:" + n.name); });
    center.addObserver("other", [&](const Notification& n) { calls.push_back("other:" + n.name); });
    center.addObserver("onLoginOk", [&](const Notification& n) { calls.push_back("second:" + n.name); });
    // An empty handler gets token 0, which therefore stands for "not registered".
    EXPECT_EQ(center.addObserver("onLoginOk", nullptr), 0u);

    center.post("onLoginOk", sender, {{"jid", "a@localhost"}});
    center.post("", sender);  // no name: nothing
    // The observer of every name takes its turn by registration order, between the two that match
    // exactly; it does not run before or after them as a group.
    EXPECT_EQ(calls, (std::vector<std::string>{"first:onLoginOk", "all:onLoginOk", "second:onLoginOk"}));
}

TEST(NotificationCenter, ObserversChangedDuringAPostTakeEffectSafely) {
    NotificationCenter center;
    std::vector<std::string> calls;
    // Both tokens are captured by reference, since they receive their values only after the
    // handler that uses them has been created.
    NotificationCenter::ObserverToken self = 0, victim = 0;
    self = center.addObserver("n", [&](const Notification&) {
        calls.push_back("self");
        center.removeObserver(self);    // removing itself while running
        center.removeObserver(victim);  // and a later observer of the same post
        // An observer added during a post waits for the next one. The handler has also removed
        // itself, so the second post adds no further observer.
        center.addObserver("n", [&](const Notification&) { calls.push_back("added"); });
    });
    victim = center.addObserver("n", [&](const Notification&) { calls.push_back("victim"); });
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"self"}));
    center.post("n");
    EXPECT_EQ(calls, (std::vector<std::string>{"self", "added"}));
    center.removeObserver(self);  // already gone: ignored
    EXPECT_EQ(center.observerCount(), 1u);
}

TEST(NotificationCenter, RunsOnThePostersThreadAndToleratesConcurrentChanges) {
    // This center is shared by the whole process, so the observer added here is removed again at
    // the end.
    NotificationCenter& center = NotificationCenter::defaultCenter();
    std::atomic<int> wrongThread{0};
    std::atomic<int> calls{0};
    // Each thread has its own copy, set before it posts. A handler run on some other thread would
    // find a value there that differs from its own id.
    thread_local std::thread::id poster;
    const auto token = center.addObserver("ping", [&](const Notification&) {
        if (std::this_thread::get_id() != poster) ++wrongThread;
        ++calls;
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&] {
            poster = std::this_thread::get_id();
            for (int i = 0; i < 500; ++i) {
                // The handler does nothing; adding and removing it changes the observer list while
                // the other threads are posting.
                const auto extra = center.addObserver("ping", [](const Notification&) {});
                center.post("ping");
                center.removeObserver(extra);
            }
        });
    }
    for (auto& t : threads) t.join();
    center.removeObserver(token);
    // Four threads post 500 times each, and the shared observer must hear every post.
    EXPECT_EQ(calls.load(), 2000);
    EXPECT_EQ(wrongThread.load(), 0);
}

// ---- typed notices ----

namespace {
struct PictureArrived {
    static constexpr std::string_view kName = "chatImageDidDownload";
    std::string uuid;
    std::string type;
};
struct PictureArrivedElsewhere {  // another type under the same name
    static constexpr std::string_view kName = "chatImageDidDownload";
    int count = 0;
};
struct LoggedIn {
    static constexpr std::string_view kName = "onLoginOk";
};
}  // namespace

TEST(TypedNotices, ReachTheirOwnTypeByNameWithTheirFieldsAndNothingElse) {
    NotificationCenter center;
    std::vector<std::string> calls;
    platform::observe<PictureArrived>(
        center, [&](const PictureArrived& notice) { calls.push_back("picture:" + notice.uuid + "." + notice.type); });
    platform::observe<PictureArrivedElsewhere>(center, [&](const PictureArrivedElsewhere& notice) {
        calls.push_back("elsewhere:" + std::to_string(notice.count));
    });
    platform::observe<LoggedIn>(center, [&](const LoggedIn&) { calls.push_back("login"); });
    // Observers of every name still see the name the notice travels under.
    center.addObserver("", [&](const Notification& n) { calls.push_back("all:" + n.name); });

    platform::post(center, PictureArrived{"f00d", "png"});
    platform::post(center, PictureArrivedElsewhere{3});
    platform::post(center, LoggedIn{});
    // A string-named post of a typed notice's name carries no notice: typed
    // observers are not called with a guess.
    center.post("chatImageDidDownload", nullptr, {{"uuid", platform::Value("f00d")}});

    // The three typed posts give two entries each, one from the matching typed observer and one
    // from the observer of every name. The last post, made by name alone, adds just the seventh
    // entry, even though two typed observers share that name.
    EXPECT_EQ(calls, (std::vector<std::string>{"picture:f00d.png", "all:chatImageDidDownload", "elsewhere:3",
                                               "all:chatImageDidDownload", "login", "all:onLoginOk",
                                               "all:chatImageDidDownload"}));
}

TEST(TypedNotices, AnObserverGoesWithItsTokenAndAnEmptyHandlerRegistersNothing) {
    NotificationCenter center;
    int calls = 0;
    const auto token = platform::observe<LoggedIn>(center, [&](const LoggedIn&) { ++calls; });
    EXPECT_NE(token, 0u);
    // As with addObserver, no handler means token 0, and the count below stays at one.
    EXPECT_EQ(platform::observe<LoggedIn>(center, nullptr), 0u);
    EXPECT_EQ(center.observerCount(), 1u);
    platform::post(center, LoggedIn{});
    center.removeObserver(token);
    platform::post(center, LoggedIn{});
    EXPECT_EQ(calls, 1);

    Notification plain{"onLoginOk", nullptr, {}};
    // The name matches that of LoggedIn, but a notification built by hand carries no notice, so
    // the lookup gives null.
    EXPECT_EQ(platform::noticeOf<LoggedIn>(plain), nullptr);
}
