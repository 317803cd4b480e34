// The token that keeps an object's posted work from running after the
// object: a task posted, or posted to run later, runs while its owner lives
// and never once the owner has gone, also when it was posted from another
// thread.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "app/common/kxalivetoken.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;

struct AliveTokenOwner {
    std::vector<int> ran;
    KXAliveToken alive;
};

class AliveTokenTest : public ::testing::Test {
protected:
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
};

TEST_F(AliveTokenTest, PostedWorkRunsOnlyWhileItsOwnerLives) {
    struct Case {
        const char* name;
        bool delayed;
        bool fromAnotherThread;
        bool ownerGoesFirst;
    };
    for (const Case& c : {Case{"posted", false, false, false}, Case{"posted, owner gone", false, false, true},
                          Case{"delayed", true, false, false}, Case{"delayed, owner gone", true, false, true},
                          Case{"from another thread", false, true, false},
                          Case{"from another thread, owner gone", false, true, true}}) {
        SCOPED_TRACE(c.name);
        auto owner = std::make_unique<AliveTokenOwner>();
        std::vector<int>* ran = &owner->ran;
        bool touched = false;
        const auto post = [&] {
            auto task = [ran, &touched] {
                touched = true;
                ran->push_back(1);
            };
            if (c.delayed)
                owner->alive.postWhileAliveAfter(50ms, task);
            else
                owner->alive.postWhileAlive(task);
        };
        if (c.fromAnotherThread)
            std::thread(post).join();
        else
            post();
        // Nothing runs inside the post.
        EXPECT_FALSE(touched);
        if (c.ownerGoesFirst) owner.reset();
        loop.runPending();
        if (c.delayed) {
            EXPECT_FALSE(touched) << "a delayed task ran before its time";
            loop.advance(50ms);
        }
        EXPECT_EQ(touched, !c.ownerGoesFirst);
        if (owner) {
            EXPECT_EQ(owner->ran, std::vector<int>{1});
            EXPECT_FALSE(owner->alive.weak().expired());
        }
    }
}

TEST_F(AliveTokenTest, AWeakReferenceExpiresWithItsOwner) {
    auto owner = std::make_unique<AliveTokenOwner>();
    const std::weak_ptr<bool> alive = owner->alive.weak();
    EXPECT_FALSE(alive.expired());
    owner.reset();
    EXPECT_TRUE(alive.expired());
}

}  // namespace
