/*
 * Checks that opening a URL only queues it, whichever thread asks, and that the main loop later
 * hands it to the installed opener in order.
 */
#include "platform/urlopener.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/testmainloop.h"

using platform::TestMainLoop;
using platform::UrlOpener;

TEST(UrlOpener, OpensOnTheMainLoopThroughTheOpenerInstalledThen) {
    TestMainLoop loop;
    TestMainLoop::Scope scope(loop);
    std::vector<std::string> opened;
    bool onMainThread = true;
    UrlOpener::setOpener([&](const std::string& url) {
        // Combined with the earlier result, so one call on a wrong thread is not hidden by a later
        // right one.
        onMainThread = onMainThread && loop.isMainThread();
        opened.push_back(url);
    });

    std::thread other([] { UrlOpener::open("http://127.0.0.1/from-a-queue"); });
    // Joining before the second open fixes the order compared below.
    other.join();
    UrlOpener::open("http://127.0.0.1/a?b=c&d");
    EXPECT_TRUE(opened.empty()) << "never inside the caller";
    loop.runPending();
    EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.1/from-a-queue", "http://127.0.0.1/a?b=c&d"}));
    EXPECT_TRUE(onMainThread);

    // Without an opener nothing is opened, and nothing fails.
    UrlOpener::setOpener({});
    UrlOpener::open("http://127.0.0.1/dropped");
    loop.runPending();
    EXPECT_EQ(opened.size(), 2u);
}
