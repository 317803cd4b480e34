// The user's own card and presence and the colleagues' cards as the service
// sees them, against a small organisation on a plain-server-like service
// (no own roster item, nothing that tells kx its own presence):
//   - the service refuses the user's own card: OK in the own profile stores
//     no card (one built on none would replace the user's card at the
//     service), and an alert says why and that trying again will not help;
//   - input after idle spans sends no presence while the presence stays the
//     same (each one reaches every contact);
//   - selecting colleagues in the organisation asks for each one's card once;
//   - the head pictures of the own profile, the contact pane and a
//     colleague's card are discs.
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/run/kxrunsteps.h"

namespace {

using namespace std::chrono_literals;
using kxruntest::Json;

// The first department row of the organisation tab (a row of a list, which
// has no name of its own), in the main window's client area.
constexpr int kCardsFirstDepartmentX = 90;
constexpr int kCardsFirstDepartmentY = 95;

const std::vector<std::string> kCardsColleagues = {"lisi", "wangwu", "zhaoliu", "sunqi"};

class CardsRunTest : public kxruntest::KXRunStepsTest {
protected:
    CardsRunTest() { m_start.demo = false; }

    // A canned answer of the service to zhangsan's request for his own
    // card, to be completed with what the service does instead.
    Json ownCardRequestAnswered() {
        return Json::object()
            .set("cmd", "canned")
            .set("ns", "vcard-temp")
            .set("type", "get")
            .set("user", "zhangsan")
            .set("to", jidOf("zhangsan"));
    }

    void seedService() override {
        // The service reports each account's login name as its real name,
        // as the organisation's service does.
        for (const char* user : {"zhangsan", "lisi", "wangwu", "zhaoliu", "sunqi"})
            controlOk(Json::object()
                          .set("cmd", "add_account")
                          .set("user", user)
                          .set("password", "123456")
                          .set("realname", user));
        Json items = Json::array();
        for (const auto& colleague : kCardsColleagues)
            items.push(Json::object()
                           .set("jid", jidOf(colleague))
                           .set("name", colleague)
                           .set("subscription", "both")
                           .set("groups", Json::strings({"Enterprise Address List(Reserve)::研发中心$1"})));
        controlOk(Json::object().set("cmd", "set_roster").set("user", "zhangsan").set("ver", "1").set("items", items));
        controlOk(Json::parse(R"({"cmd": "set_vcard", "user": "zhangsan", "fields": {"FN": "张三", )"
                              R"("TITLE": "Engineer", "ORG": {"ORGNAME": "Corp", "ORGPATH": )"
                              R"(["Enterprise Address List(Reserve)::研发中心$1"]}}})")
                      .value());
    }

    // The card requests zhangsan sent for `jid`, and the refusals of them.
    std::size_t cardRequests(const std::string& jid) {
        return count(serviceLog("zhangsan", "vcard-temp"), {"'get'", "to='" + jid + "'"});
    }
    std::size_t cardRefusals() { return count(serviceLog("zhangsan", "vcard-temp", "out"), {"'error'"}); }
    // The own card is asked for at sign-in and again by the main window
    // two seconds later; waits until both are answered (or refused). A
    // third request could make this true for a moment only: the journeys
    // check the count again once they are done.
    bool waitForSignInCards() {
        const std::string own = jidOf("zhangsan");
        return waitFor(
            [&] {
                return cardRequests(own) == 2 &&
                       count(serviceLog("zhangsan", "vcard-temp", "out"), {"from='" + own + "'"}) == 2;
            },
            20s);
    }
    static std::size_t count(const std::vector<std::string>& log, const std::vector<std::string>& texts) {
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const std::string& xml) {
            return std::all_of(texts.begin(), texts.end(),
                               [&](const std::string& text) { return xml.find(text) != std::string::npos; });
        }));
    }

    // kx's windows other than the main one.
    std::vector<Window> others() {
        std::vector<Window> found;
        for (const auto& window : kxWindows())
            if (window.id != mainWindow() && window.width > 100 && window.height > 60) found.push_back(window);
        return found;
    }
};

// ---- the own card refused ----

class CardsRefusedRunTest : public CardsRunTest {
protected:
    void seedService() override {
        CardsRunTest::seedService();
        controlOk(ownCardRequestAnswered().set("error", "service-unavailable"));
    }
};

TEST_F(CardsRefusedRunTest, OkInTheProfileStoresNoCardAndSaysWhy) {
    ASSERT_TRUE(waitForSignInCards()) << "the own card was not asked for and refused twice: "
                                      << cardRequests(jidOf("zhangsan")) << " requests";
    ASSERT_EQ(cardRefusals(), 2u);
    activateMainWindow();
    ASSERT_TRUE(clickControl("My Profile", "push button"));
    std::vector<Window> windows;
    ASSERT_TRUE(waitFor([&] { return (windows = others()).size() == 1; }, 20s)) << "no profile window";
    const Window profile = windows.front();
    // Showing the profile asks for the card again.
    ASSERT_TRUE(waitFor([&] { return cardRefusals() == 3; }, 20s)) << "the profile did not ask for the card";
    ASSERT_TRUE(activateWindow(profile.id)) << "the profile window never became active";
    captureScreen("cards-profile-refused-open");
    ASSERT_TRUE(clickControl("Signature", "text"));
    ASSERT_TRUE(key({"ctrl+a"}));
    ASSERT_TRUE(type("release on Friday"));
    ASSERT_TRUE(clickControl("OK", "push button"));

    // The alert over the profile, which stays open.
    ASSERT_TRUE(waitFor([&] { return (windows = others()).size() == 2; }, 20s)) << "no alert: " << tail(kxLog(), 2000);
    EXPECT_TRUE(std::any_of(windows.begin(), windows.end(), [&](const Window& w) { return w.id == profile.id; }))
        << "the profile closed";
    captureScreen("cards-profile-refused-alert");
    // It says what is so where the service refuses the request itself: the
    // card cannot be changed there, and trying again would not help.
    std::vector<kxruntest::AccessibleControl> shown;
    const auto says = [&](const std::string& part) {
        return std::any_of(shown.begin(), shown.end(), [&](const kxruntest::AccessibleControl& control) {
            return control.name.find(part) != std::string::npos;
        });
    };
    EXPECT_TRUE(waitFor(
        [&] {
            shown = shownControls();
            return says("The server refuses to send your card, so kx cannot change it");
        },
        10s))
        << "the alert does not say the server refuses the card: " << describeControls(shown);
    EXPECT_TRUE(says("Nothing was changed.")) << describeControls(shown);
    EXPECT_FALSE(says("try again")) << describeControls(shown);
    // OK asked for the card once more; a store would have gone out before it.
    ASSERT_TRUE(waitFor([&] { return cardRefusals() == 4; }, 20s)) << "OK did not ask for the card again";
    const auto stored = count(serviceLog("zhangsan", "vcard-temp"), {"'set'"});
    EXPECT_EQ(stored, 0u) << "a card was stored: " << serviceLog("zhangsan", "vcard-temp").back();
    EXPECT_EQ(cardRequests(jidOf("zhangsan")), 4u);
    // The service never saw a presence with the new signature either.
    EXPECT_TRUE(serviceLog("zhangsan", "release on Friday").empty());
}

// ---- the own card refused at a later start ----

// zhangsan's card holds a signature; kx signs in with it once, then at the
// next two starts the service refuses the own card. The presence kx sends
// then carries the signature kx kept from before, never an empty one the
// user did not choose (colleagues would lose it without a word).
class CardsSignatureRunTest : public CardsRunTest {
protected:
    static constexpr const char* kSignature = "release on Friday";
    void seedService() override {
        CardsRunTest::seedService();
        controlOk(Json::parse(std::string(R"({"cmd": "set_vcard", "user": "zhangsan", "fields": {"FN": "张三", )") +
                              R"("TITLE": "Engineer", "DESC": ")" + kSignature +
                              R"(", "ORG": {"ORGNAME": "Corp", "ORGPATH": )"
                              R"(["Enterprise Address List(Reserve)::研发中心$1"]}}})")
                      .value());
    }
    // The presences zhangsan sent, oldest first.
    std::vector<std::string> presences() { return serviceLog("zhangsan", "<presence"); }
    static bool carriesSignature(const std::string& presence) {
        return presence.find(std::string(">") + kSignature + "</x>") != std::string::npos;
    }
    // The signature kx keeps for zhangsan in its contacts' store.
    std::string storedSignature() const {
        const auto rows = kxruntest::kxRunQuery(
            applicationFolder() + "/cache/KXContact.sqlite",
            "SELECT sigintext FROM ContactCoreDataStorageObject WHERE jid = '" + jidOf("zhangsan") + "'");
        return rows.empty() || rows[0].empty() ? std::string() : rows[0][0];
    }
};

TEST_F(CardsSignatureRunTest, TheOwnCardRefusedTheNextStartsPresenceKeepsTheSignature) {
    std::vector<std::string> sent;
    ASSERT_TRUE(waitFor(
        [&] {
            sent = presences();
            return std::any_of(sent.begin(), sent.end(), carriesSignature);
        },
        20s))
        << "the first start's presence lacks the card's signature: " << ::testing::PrintToString(sent);
    ASSERT_TRUE(waitForSignInCards());
    controlOk(ownCardRequestAnswered().set("error", "service-unavailable"));
    for (int start = 1; start <= 2; ++start) {
        SCOPED_TRACE("refused at start " + std::to_string(start));
        stopKx();
        EXPECT_EQ(storedSignature(), kSignature) << "kx did not keep the signature";
        const std::size_t before = presences().size();
        const std::size_t refusedBefore = cardRefusals();
        ASSERT_NO_FATAL_FAILURE(startKx());
        // Both requests of the sign-in refused, and a presence sent.
        ASSERT_TRUE(waitFor([&] { return cardRefusals() >= refusedBefore + 2 && presences().size() > before; }, 20s))
            << cardRefusals() - refusedBefore << " refusals, " << presences().size() - before << " presences";
        sent = presences();
        sent.erase(sent.begin(), sent.begin() + static_cast<std::ptrdiff_t>(before));
        for (const std::string& presence : sent) {
            if (presence.find("jabber:x:signature") != std::string::npos) {
                EXPECT_TRUE(carriesSignature(presence)) << "a presence without the signature: " << presence;
            }
        }
        EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), carriesSignature)) << ::testing::PrintToString(sent);
    }
}

// ---- the own presence on input ----

TEST_F(CardsRunTest, InputAfterIdleSpansSendsNoPresenceWhileItStaysTheSame) {
    std::vector<std::string> presences;
    ASSERT_TRUE(waitFor(
        [&] {
            presences = serviceLog("zhangsan", "<presence");
            return !presences.empty();
        },
        20s))
        << "kx never sent its presence";
    ASSERT_TRUE(waitForSignInCards()) << "own card requests: " << cardRequests(jidOf("zhangsan"));
    ASSERT_TRUE(kxAvailable());
    const std::size_t before = presences.size();
    activateMainWindow();
    // Three bursts of input, each after more than five seconds without any:
    // a restore of the presence is asked for at most once per five seconds.
    for (int burst = 0; burst < 3; ++burst) {
        // Time itself: more than the five one-second ticks without input
        // after which input may ask for the presence again.
        std::this_thread::sleep_for(6s);
        const auto search = controlCentre(kSearchField, "text");
        ASSERT_TRUE(search);
        for (int step = 0; step < 3; ++step) ASSERT_TRUE(click(search->first + 10 * step, search->second));
        ASSERT_TRUE(key({"shift"}));
    }
    // A line written afterwards: a presence asked for at the input went to
    // the core's queue before it, and out before it.
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(type("after the bursts"));
    ASSERT_TRUE(key({"Return"}));
    ASSERT_TRUE(waitForReceived("zhangsan", {"after the bursts"}));
    presences = serviceLog("zhangsan", "<presence");
    EXPECT_EQ(presences.size(), before) << presences.back();
    // Nothing asked for the own card after the main window did.
    EXPECT_EQ(cardRequests(jidOf("zhangsan")), 2u);
    captureScreen("cards-presence-after-bursts");
}

// ---- colleagues' cards ----

TEST_F(CardsRunTest, SelectingColleaguesAsksForEachOnesCardOnce) {
    ASSERT_TRUE(waitForSignInCards());
    activateMainWindow();
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    ASSERT_TRUE(click(kCardsFirstDepartmentX, kCardsFirstDepartmentY));
    // The department unfolds (Right), then each colleague is selected in
    // turn (Down): a selection asks for the card of a colleague without a
    // signature, and the card pane shows it.
    ASSERT_TRUE(key({"Right"}));
    std::map<std::string, std::size_t> asked;
    const auto countAsked = [&] {
        std::size_t colleagues = 0;
        for (const auto& colleague : kCardsColleagues) {
            asked[colleague] = cardRequests(jidOf(colleague));
            colleagues += asked[colleague] > 0;
        }
        return colleagues;
    };
    for (std::size_t selected = 1; selected <= kCardsColleagues.size(); ++selected) {
        ASSERT_TRUE(key({"Down"}));
        ASSERT_TRUE(waitFor([&] { return countAsked() >= selected; }, 20s))
            << "no card was asked for at selection " << selected << ": " << ::testing::PrintToString(asked);
    }
    captureScreen("cards-colleagues-selected");
    // Cards leave the core's queue in order, one a heartbeat: a second
    // request for one of the first three went out before the last one's
    // first.
    countAsked();
    for (const auto& colleague : kCardsColleagues) EXPECT_EQ(asked[colleague], 1u) << colleague;
    EXPECT_EQ(cardRequests(jidOf("zhangsan")), 2u) << "the own card was asked for again";
}

// ---- the own card unanswered ----

// A card service that never answers the own card's request: kx still
// appears present to colleagues, once, a few seconds after the sign-in; the
// profile opened once the service answers again brings the card, and its
// signature goes out in the presence.
class CardsUnansweredRunTest : public CardsRunTest {
protected:
    void seedService() override {
        CardsRunTest::seedService();
        controlOk(Json::parse(R"({"cmd": "set_vcard", "user": "zhangsan", "fields": {"FN": "张三", )"
                              R"("DESC": "release train on Friday"}})")
                      .value());
        controlOk(ownCardRequestAnswered().set("silent", true));
    }
};

TEST_F(CardsUnansweredRunTest, ThePresenceGoesOutWithoutTheOwnCardAndAgainWithItsSignature) {
    ASSERT_TRUE(waitFor([&] { return kxAvailable(); }, 20s))
        << "kx never sent its presence: " << ::testing::PrintToString(serviceLog("zhangsan", "vcard-temp"));
    ASSERT_TRUE(waitFor([&] { return cardRequests(jidOf("zhangsan")) == 2; }, 20s))
        << "the own card was not asked for twice";
    auto presences = serviceLog("zhangsan", "<presence");
    ASSERT_EQ(presences.size(), 1u) << ::testing::PrintToString(presences);
    EXPECT_EQ(presences[0].find("release train"), std::string::npos) << presences[0];
    captureScreen("cards-unanswered-signed-in");

    controlOk(Json::object().set("cmd", "canned").set("clear", true));
    activateMainWindow();
    ASSERT_TRUE(clickControl("My Profile", "push button"));
    ASSERT_TRUE(waitFor([&] { return (presences = serviceLog("zhangsan", "<presence")).size() == 2; }, 20s))
        << "the card's signature never went out: " << ::testing::PrintToString(presences);
    EXPECT_NE(presences[1].find(">release train on Friday</x>"), std::string::npos) << presences[1];
    EXPECT_EQ(cardRequests(jidOf("zhangsan")), 3u);
    captureScreen("cards-unanswered-profile");
}

// ---- the head pictures ----

// zhangsan's own head picture and Li Si's are one colour each on the
// service's picture service (kx learns its address from the global
// configuration, as from the organisation's service). The own profile, the
// contact pane and Li Si's card show them as discs; the card greys Li Si's
// (who is offline), the pane does not.
class CardsPicturesRunTest : public CardsRunTest {
protected:
    static inline const QColor kOwnOrange{235, 120, 20};
    static inline const QColor kLisiBlue{40, 60, 220};

    void seedService() override {
        CardsRunTest::seedService();
        controlOk(
            Json::object()
                .set("cmd", "queries")
                .set("config", Json::array().push(
                                   Json::object().set("apptype", "HEAD_PHOTO").set("appurl", m_service.httpServer()))));
        for (const auto& [user, colour] : {std::pair{"zhangsan", kOwnOrange}, std::pair{"lisi", kLisiBlue}})
            controlOk(Json::object()
                          .set("cmd", "http_head")
                          .set("user", user)
                          .set("data", QByteArray::fromStdString(solidPicture(colour)).toBase64().toStdString()));
    }

    // The colour kx's grey copy of a picture of `colour` has.
    static QColor greyed(const QColor& colour) {
        QImage pixel(1, 1, QImage::Format_RGB32);
        pixel.fill(colour);
        return pixel.convertToFormat(QImage::Format_Grayscale8).pixelColor(0, 0);
    }
};

TEST_F(CardsPicturesRunTest, TheOwnProfileThePaneAndACardShowTheHeadPicturesAsDiscs) {
    activateMainWindow();
    // The own picture, at the top of the side bar, arrived.
    ASSERT_TRUE(waitFor(
        [&] {
            return !kxtest::pictureSquares(captureMainWindow("cards-discs-own"), kxtest::nearColour(kOwnOrange), 20)
                        .empty();
        },
        20s))
        << "the own head picture never showed";
    ASSERT_TRUE(clickControl("My Profile", "push button"));
    std::vector<Window> windows;
    ASSERT_TRUE(waitFor([&] { return (windows = others()).size() == 1; }, 20s)) << "no profile window";
    EXPECT_TRUE(showsDisc(windows.front().id, kxtest::nearColour(kOwnOrange), 60, "cards-discs-profile"));
    ASSERT_TRUE(activateWindow(windows.front().id));
    ASSERT_TRUE(key({"Escape"}));
    ASSERT_TRUE(waitFor([&] { return others().empty(); }, 10s)) << "the profile stayed";

    // Li Si selected in the organisation: the pane shows the picture in
    // colour.
    activateMainWindow();
    ASSERT_TRUE(clickControl("Contacts", "push button"));
    ASSERT_TRUE(click(kCardsFirstDepartmentX, kCardsFirstDepartmentY));
    ASSERT_TRUE(key({"Right"}));
    ASSERT_TRUE(key({"Down"}));
    EXPECT_TRUE(showsDisc(mainWindow(), kxtest::nearColour(kLisiBlue), 60, "cards-discs-pane"));

    // Li Si's card from the chat's header: the same picture in grey.
    ASSERT_NO_FATAL_FAILURE(openChat("lisi"));
    ASSERT_TRUE(clickControl("Contact Card", "push button"));
    ASSERT_TRUE(waitFor([&] { return (windows = others()).size() == 1; }, 20s)) << "no card";
    EXPECT_TRUE(showsDisc(windows.front().id, kxtest::nearColour(greyed(kLisiBlue), 6), 50, "cards-discs-card"));
}

}  // namespace
