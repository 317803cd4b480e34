// A telephone number typed into the own profile as a person types it, in the
// real kx against the demo service: "+86 138 0000 0001" into the Mobile
// field brings up the sheet that says a mobile number holds digits only; the
// rest of the number, typed on at the same pace before the person has read
// it, answers nothing (a blank would have pressed its button); answered,
// the sheet gives the field its stored number back with the caret at its
// end. The number then typed again as digits is what the service receives
// in the card, and no card with digits in another order ever reaches it.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunsteps.h"
#include "xmpp/xml/tag.h"
#include "xmpp/xml/tagparse.h"

namespace {

using namespace std::chrono_literals;

// The mobile number of a card the service received (the TEL marked CELL);
// empty when it holds none.
std::string profileNumbersMobile(const std::string& stanza) {
    const xmpp::TagParse parsed(stanza);
    const xmpp::Tag* card = parsed.tag() ? parsed.tag()->childNamed("vCard") : nullptr;
    if (!card) return std::string();
    for (const xmpp::Tag* tel : card->childList())
        if (tel->elementName() == "TEL" && tel->childNamed("CELL") && tel->childNamed("NUMBER"))
            return tel->childNamed("NUMBER")->text();
    return std::string();
}

class ProfileNumbersRunTest : public kxruntest::KXRunStepsTest {
protected:
    // zhangsan's mobile number in the demo organisation.
    static constexpr const char* kStoredMobile = "13800000001";

    // The cards zhangsan stored at the service.
    std::vector<std::string> storedCards() {
        std::vector<std::string> cards;
        for (const std::string& xml : serviceLog("zhangsan", "<vCard"))
            if (xml.find("type='set'") != std::string::npos) cards.push_back(xml);
        return cards;
    }

    // The profile window opened from the main window once the own card was
    // read at sign-in (OK stores a card only once it is), the Mobile field's
    // text selected to be typed over.
    Window openProfileAtMobile() {
        Window profile;
        [&] {
            ASSERT_TRUE(waitFor(
                [&] {
                    for (const std::string& xml : serviceLog("zhangsan", "<vCard", "out"))
                        if (xml.find("from='" + jidOf("zhangsan") + "'") != std::string::npos) return true;
                    return false;
                },
                20s))
                << "zhangsan's own card was never read";
            activateMainWindow();
            ASSERT_TRUE(clickControl("My Profile", "push button"));
            std::vector<Window> windows;
            ASSERT_TRUE(waitFor([&] { return (windows = otherWindows()).size() == 1; }, 20s)) << "no profile window";
            profile = windows.front();
            ASSERT_TRUE(activateWindow(profile.id)) << "the profile window never became active";
            ASSERT_EQ(controlText("Mobile", "text").value_or(""), kStoredMobile);
            ASSERT_TRUE(clickControl("Mobile", "text"));
            ASSERT_TRUE(key({"ctrl+a"}));
        }();
        return profile;
    }
};

TEST_F(ProfileNumbersRunTest, ARefusedNumberIsNeverRearrangedAndOnlyTypedDigitsAreSaved) {
    const Window profile = openProfileAtMobile();
    ASSERT_FALSE(HasFatalFailure());

    // A person's pace, some five keys a second: the sheet comes at "+86 1",
    // the rest of the number is typed on before it is read.
    ASSERT_TRUE(xdotool({"type", "--delay", "180", "--", "+86 138 0000 0001"}));
    std::optional<Window> sheet;
    ASSERT_TRUE(waitFor(
        [&] {
            for (const Window& window : otherWindows())
                if (window.id != profile.id) sheet = window;
            return sheet.has_value();
        },
        10s))
        << "no sheet; the field holds \"" << controlText("Mobile", "text").value_or("") << "\"";
    captureScreen("profile-number-sheet");
    EXPECT_TRUE(waitForControl("手机号码只能是数字", "label")) << "the sheet does not say why";

    // Time itself: the person reads the sheet before answering it; the
    // keys typed on meanwhile went nowhere.
    std::this_thread::sleep_for(1500ms);
    ASSERT_EQ(otherWindows().size(), 2u) << "a key typed on answered the sheet";
    ASSERT_TRUE(activateWindow(sheet->id));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return otherWindows().size() == 1; }, 10s)) << "Return did not answer the sheet";
    // The stored number, the caret after it.
    EXPECT_EQ(controlText("Mobile", "text").value_or(""), kStoredMobile);
    EXPECT_EQ(controlCaret("Mobile", "text"), static_cast<int>(std::string(kStoredMobile).size()));
    captureScreen("profile-number-restored");

    // The number typed again, digits only, then OK.
    ASSERT_TRUE(activateWindow(profile.id));
    ASSERT_TRUE(key({"ctrl+a"}));
    ASSERT_TRUE(xdotool({"type", "--delay", "180", "--", "13900000002"}));
    EXPECT_EQ(otherWindows().size(), 1u) << "digits brought up a sheet";
    ASSERT_TRUE(clickControl("OK", "push button"));
    ASSERT_TRUE(waitFor([&] { return !storedCards().empty(); }, 20s)) << "no card was stored";
    captureScreen("profile-number-stored");
    const std::vector<std::string> cards = storedCards();
    ASSERT_EQ(cards.size(), 1u) << ::testing::PrintToString(cards);
    EXPECT_EQ(profileNumbersMobile(cards.front()), "13900000002") << cards.front();
}

// The number as people read it off a card, in its four groups with a
// second's pause between them: the sheet comes at "+", and neither the
// blank after a pause nor any digit answers it or lands in the field; Return
// does. OK then stores the stored number, never one spliced of it and the
// groups typed on.
TEST_F(ProfileNumbersRunTest, ANumberTypedInGroupsWithPausesIsNeverSpliced) {
    const Window profile = openProfileAtMobile();
    ASSERT_FALSE(HasFatalFailure());
    for (const char* group : {"+86", " 138", " 0000", " 0001"}) {
        ASSERT_TRUE(xdotool({"type", "--delay", "180", "--", group}));
        // Time itself: the pause of a person reading the next group.
        std::this_thread::sleep_for(1s);
    }
    std::optional<Window> sheet;
    for (const Window& window : otherWindows())
        if (window.id != profile.id) sheet = window;
    ASSERT_TRUE(sheet) << "no sheet, or a key answered it; the field holds \""
                       << controlText("Mobile", "text").value_or("") << "\"";
    EXPECT_TRUE(waitForControl("手机号码只能是数字", "label")) << "the sheet does not say why";
    captureScreen("profile-number-groups-sheet");
    // Answered as a person does, with Return where the keyboard is.
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitFor([&] { return otherWindows().size() == 1; }, 10s)) << "Return did not answer the sheet";
    EXPECT_EQ(controlText("Mobile", "text").value_or(""), kStoredMobile);
    captureScreen("profile-number-groups-restored");

    ASSERT_TRUE(clickControl("OK", "push button"));
    ASSERT_TRUE(waitFor([&] { return !storedCards().empty(); }, 20s)) << "no card was stored";
    const std::vector<std::string> cards = storedCards();
    ASSERT_EQ(cards.size(), 1u) << ::testing::PrintToString(cards);
    EXPECT_EQ(profileNumbersMobile(cards.front()), kStoredMobile) << cards.front();
}

}  // namespace
