/*
 * Pins how queue labels are shortened to thread names that fit the kernel's limit of 15 bytes, and
 * which thread counts as the main one.
 */
#include "platform/thread.h"

#include <gtest/gtest.h>

#include <thread>

TEST(ShortThreadName, KeepsTheWordThatTellsQueuesApart) {
    // A parenthesised address is dropped and a trailing number kept with its word. When too long,
    // the word gives way: 12 bytes of "averyveryverylongname" plus ".12" make 15.
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"com.example.app.xmpp(0x55d0c0ffee).0", "xmpp.0"},
        {"com.example.user.dispatch.call(0x7ffd1234)", "call"},
        {"store.messages", "messages"},
        {"plain", "plain"},
        {"", "queue"},
        {"...", "queue"},
        {"(only an address)", "queue"},
        {"a.b.averyveryverylongname.12", "averyveryver.12"},
        {"unbalanced)(paren.x", "unbalanced"},
        {"tab\there", "tab_here"},
        {"a.0123456789012345678", "a.0123456789012"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::shortThreadName(c.label), c.name) << c.label;
}

TEST(ShortThreadName, NeverCutsAUtf8SequenceAndFitsTheKernelLimit) {
    // 8 two-byte letters: 16 bytes; the cut must fall between letters.
    const std::string label = "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9";
    const std::string name = platform::shortThreadName(label);
    // A cut at 15 would split the eighth letter, so seven letters remain, 14 bytes.
    EXPECT_EQ(name, label.substr(0, 14));
    // A separate thread keeps the runner's own name unchanged.
    std::thread([&] {
        platform::setCurrentThreadName(label);
        EXPECT_EQ(platform::currentThreadName(), name);
    }).join();
}

TEST(ProcessMainThread, IsTheInitialThreadOnly) {
    EXPECT_TRUE(platform::isProcessMainThread());
    // Starts true, so the test fails unless the thread really stores false.
    bool onOther = true;
    std::thread([&] { onOther = platform::isProcessMainThread(); }).join();
    EXPECT_FALSE(onOther);
}
