// When a window counts as active, and when its screen as high density.
#include <gtest/gtest.h>

#include "app/common/kxwindowactivity.h"

namespace {

TEST(KXWindowActivityTest, ActiveWhenKeyOrAPanelOfTheActiveApplication) {
    struct Case {
        bool hasWindow, key, panel, appActive, active;
    };
    // A key window is active even if its application is not; a panel needs the application active
    // too. Without a window the answer is false, whatever the other flags say.
    const Case cases[] = {
        {true, true, false, false, true},  {true, false, false, true, false}, {true, false, true, true, true},
        {true, false, true, false, false}, {false, true, true, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.hasWindow << c.key << c.panel << c.appActive);
        EXPECT_EQ(KXWindowActivity::isWindowActive(c.hasWindow, c.key, c.panel, c.appActive), c.active);
    }
    EXPECT_FALSE(KXWindowActivity::isRetinaDisplay(1.0));
    // The limit is exactly 2.0 and belongs to the high-density side, so 1.99 is not rounded up to
    // it.
    EXPECT_FALSE(KXWindowActivity::isRetinaDisplay(1.99));
    EXPECT_TRUE(KXWindowActivity::isRetinaDisplay(2.0));
    EXPECT_TRUE(KXWindowActivity::isRetinaDisplay(3.0));
    EXPECT_TRUE(KXWindowActivity::isRetinaDisplay(std::nullopt));  // no screen
}

}  // namespace
