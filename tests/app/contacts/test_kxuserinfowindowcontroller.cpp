// The own-profile window: the number checks as the user types (length and
// digits, with their alerts and the field's reset once an alert is
// dismissed; one alert at a time), isPureInt's scanner, what OK sends (and
// that it sends nothing while the user's own card was never read), and
// refreshes from the user's record.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "platform/testmainloop.h"
#include "tests/app/contacts/kxcardstestsupport.h"

namespace kxuserinfotest {

using Controller = KXUserInfoWindowController;
using Field = KXUserInfoWindow::Field;
using kxcardstest::FakeUserInfoServices;

class FakeUserInfoWindow : public KXUserInfoWindow {
public:
    struct Alert {
        std::string message;
        std::string text;
        bool whileTyping = false;
        std::function<void()> completion;
    };
    std::string text(Field field) const override {
        auto found = fields.find(field);
        return found == fields.end() ? std::string() : found->second;
    }
    void setText(Field field, const std::string& text, const std::string& placeholder) override {
        fields[field] = text;
        if (!placeholder.empty()) placeholders[field] = placeholder;
        caretAtEnd.erase(field);
    }
    void restoreText(Field field, const std::string& text) override {
        fields[field] = text;
        caretAtEnd.insert(field);
    }
    void setPhoto(const QImage& image) override { photo = image; }
    void showAlert(const std::string& message, const std::string& informativeText, bool whileTyping,
                   std::function<void()> completion) override {
        alerts.push_back({message, informativeText, whileTyping, std::move(completion)});
    }
    void showWindow() override { ++shown; }
    void closeWindow() override { ++closed; }

    // The user types `text` into `field`.
    void type(Controller& controller, Field field, const std::string& text) {
        fields[field] = text;
        controller.controlTextDidChange(field);
    }
    // Dismisses the alerts one by one as they come; their texts in order.
    std::vector<std::string> dismissAll() {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < alerts.size(); ++i) {
            texts.push_back(alerts[i].text);
            auto completion = std::move(alerts[i].completion);
            completion();
        }
        return texts;
    }

    std::map<Field, std::string> fields;
    std::map<Field, std::string> placeholders;
    // The fields given their stored text back with the caret at its end.
    std::set<Field> caretAtEnd;
    QImage photo;
    std::vector<Alert> alerts;
    int shown = 0;
    int closed = 0;
};

class UserInfoWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        services.record = std::make_shared<KXContactData>();
        // The own node has no numbers: the record's stay as they are, and
        // the core's roster is never asked.
        services.record->setJid("alice#corp@example.com");
        auto node = BaseNode::initLeaf();
        node->setJid(services.record->jid());
        services.record->setNode(node);
        services.record->setNick("Alice");
        services.record->setMobile("13800000000");
        services.record->setFax("010-5555");
        services.record->setSignContent("hello");
        services.record->setEmail("alice@corp");
        services.record->setTitle("Engineer");
        services.record->setDepartment("R&D");
        controller = std::make_unique<Controller>(&services);
        controller->setWindow(&window);
        controller->showWindow();
    }
    void TearDown() override {
        controller.reset();
        loop.runPending();
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope loopScope{loop};
    FakeUserInfoServices services;
    FakeUserInfoWindow window;
    std::unique_ptr<Controller> controller;
};

TEST(UserInfoIsPureInt, ScansOneIntegerOfAnyLengthWithBlanksAround) {
    struct Case {
        const char* text;
        bool pure;
    };
    const Case cases[] = {
        {"123", true},
        {" 123 ", true},
        {"\t7\n", true},
        {"-123", true},
        {"+1", true},
        {"0000", true},
        {"99999999999999999999999999999999999999999999", true},
        {"-99999999999999999999999999999999999999999999", true},
        {"", false},
        {"   ", false},
        {"-", false},
        {"+-1", false},
        {"1-2", false},
        {"1 2", false},
        {"12a", false},
        {"a12", false},
        {"1.5", false},
        {"１２３", false},
        {"123\xe2\x80\x8f", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(Controller::isPureInt(c.text), c.pure);
    }
    EXPECT_TRUE(Controller::isPureDashCode("010-1"));
    EXPECT_FALSE(Controller::isPureDashCode("0101"));
}

TEST_F(UserInfoWindowTest, FillsTheFieldsFromTheRecordWithPlaceholders) {
    EXPECT_EQ(window.shown, 1);
    EXPECT_EQ(window.fields[Field::UserName], "Alice");
    EXPECT_EQ(window.fields[Field::Mobile], "13800000000");
    EXPECT_EQ(window.fields[Field::Telephone], "");
    EXPECT_EQ(window.fields[Field::Fax], "010-5555");
    EXPECT_EQ(window.fields[Field::Signtext], "hello");
    EXPECT_EQ(window.fields[Field::Email], "alice@corp");
    EXPECT_EQ(window.fields[Field::Jobs], "Engineer");
    EXPECT_EQ(window.fields[Field::Department], "R&D");
    EXPECT_EQ(window.placeholders.size(), 5u);
    EXPECT_TRUE(window.photo.isNull());
}

TEST_F(UserInfoWindowTest, NumberChecksAlertAndResetTheFieldOnceDismissed) {
    const std::string digits31(31, '1');
    const std::string letters31(31, 'x');
    const std::string han30 = [] {
        std::string text;
        for (int i = 0; i < 30; ++i) text += "电";
        return text;
    }();
    struct Case {
        const char* name;
        Field field;
        std::string typed;
        std::vector<std::string> alerts;
        // The field after the alerts were dismissed (its stored text, the
        // caret after it, when an alert refused what was typed).
        std::string after;
    };
    const Case cases[] = {
        {"31 digits in the mobile", Field::Mobile, digits31, {"手机号码长度不能大于30个字符"}, "13800000000"},
        {"30 digits in the mobile", Field::Mobile, std::string(30, '1'), {}, std::string(30, '1')},
        {"dashes in the telephone", Field::Telephone, "010-1234-5", {}, "010-1234-5"},
        {"dashes in the fax", Field::Fax, "010-99", {}, "010-99"},
        {"dashes in the mobile", Field::Mobile, "010-1234", {"手机号码只能是数字"}, "13800000000"},
        {"letters in the telephone", Field::Telephone, "abc", {"电话号码只能是数字或者中横杠"}, ""},
        {"letters in the fax", Field::Fax, "fax!", {"传真号码只能是数字或者中横杠"}, "010-5555"},
        {"a cleared field", Field::Mobile, "", {}, ""},
        {"blanks around", Field::Telephone, " 123 ", {}, " 123 "},
        {"out of any integer's range",
         Field::Mobile,
         "123456789012345678901234567890",
         {},
         "123456789012345678901234567890"},
        {"a minus sign", Field::Mobile, "-5", {}, "-5"},
        {"markup", Field::Fax, "<b>1</b>", {"传真号码只能是数字或者中横杠"}, "010-5555"},
        {"30 Han characters count 30", Field::Mobile, han30, {"手机号码只能是数字"}, "13800000000"},
        {"31 letters: both alerts, the second after the first",
         Field::Telephone,
         letters31,
         {"电话号码长度不能大于30个字符", "电话号码只能是数字或者中横杠"},
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        window.alerts.clear();
        window.caretAtEnd.clear();
        controller->updateUserInfo();
        window.type(*controller, c.field, c.typed);
        // One sheet at a time, raised as the user types.
        EXPECT_EQ(window.alerts.size(), c.alerts.empty() ? 0u : 1u);
        for (const auto& alert : window.alerts) {
            EXPECT_EQ(alert.message, "提示");
            EXPECT_TRUE(alert.whileTyping);
        }
        EXPECT_EQ(window.dismissAll(), c.alerts);
        EXPECT_EQ(window.fields[c.field], c.after);
        EXPECT_EQ(window.caretAtEnd.count(c.field), c.alerts.empty() ? 0u : 1u);
        EXPECT_EQ(controller->pendingAlerts(), 0u);
    }
    EXPECT_TRUE(services.calls.empty());
}

TEST_F(UserInfoWindowTest, LengthChecksLookAtEveryFieldAndAnAlertIsNotAskedTwice) {
    window.fields[Field::Fax] = std::string(40, '2');
    window.type(*controller, Field::Mobile, "1");
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].text, "传真号码长度不能大于30个字符");
    // More typing while the sheet is open asks for the same alert: not queued again.
    window.type(*controller, Field::Mobile, "12");
    window.type(*controller, Field::Mobile, "12a");
    EXPECT_EQ(controller->pendingAlerts(), 2u);
    EXPECT_EQ(window.dismissAll(), (std::vector<std::string>{"传真号码长度不能大于30个字符", "手机号码只能是数字"}));
    EXPECT_EQ(window.fields[Field::Fax], "010-5555");
    EXPECT_EQ(window.fields[Field::Mobile], "13800000000");
}

TEST_F(UserInfoWindowTest, OkSendsTheSignatureOnlyWhenChangedAndAlwaysTheNumbers) {
    controller->click();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"vcard 010-5555||13800000000"}));
    EXPECT_EQ(window.closed, 1);

    services.calls.clear();
    controller->showWindow();
    window.fields[Field::Signtext] = "new <b>sign</b>";
    window.fields[Field::Mobile] = "";
    controller->click();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"sign new <b>sign</b>", "vcard 010-5555||"}));

    // An absent signature always differs, also from an empty field.
    services.calls.clear();
    services.record->setSignContent(std::nullopt);
    controller->showWindow();
    EXPECT_EQ(window.fields[Field::Signtext], "");
    controller->click();
    EXPECT_EQ(services.calls.front(), "sign ");
}

TEST_F(UserInfoWindowTest, WithoutARecordTheFieldsStayAndFlushUserInfoRefreshes) {
    auto record = services.record;
    services.record = nullptr;
    window.fields[Field::UserName] = "kept";
    controller->updateUserInfo();
    EXPECT_EQ(window.fields[Field::UserName], "kept");

    services.record = record;
    record->setNick("Alice Again");
    record->setBigHeadImage(QImage(8, 8, QImage::Format_ARGB32));
    platform::post(platform::NotificationCenter::defaultCenter(), KXUserInfoNeedFlush{});
    EXPECT_EQ(window.fields[Field::UserName], "Alice Again");
    EXPECT_FALSE(window.photo.isNull());
}

TEST_F(UserInfoWindowTest, ARefreshWhileTypingKeepsTheTypedFieldsAndOkSendsThem) {
    // The own card arrives while the user types: the other fields follow it.
    window.type(*controller, Field::Signtext, "release on Friday");
    window.type(*controller, Field::Mobile, "13900000000");
    services.record->setSignContent("from the server");
    services.record->setMobile("13700000000");
    services.record->setNick("Alice Again");
    platform::post(platform::NotificationCenter::defaultCenter(), KXUserInfoNeedFlush{});
    EXPECT_EQ(window.fields[Field::Signtext], "release on Friday");
    EXPECT_EQ(window.fields[Field::Mobile], "13900000000");
    EXPECT_EQ(window.fields[Field::UserName], "Alice Again");
    controller->click();
    ASSERT_FALSE(services.calls.empty());
    EXPECT_EQ(services.calls.front(), "sign release on Friday");

    // Shown again, the window shows the record.
    controller->showWindow();
    EXPECT_EQ(window.fields[Field::Signtext], "from the server");
    EXPECT_EQ(window.fields[Field::Mobile], "13700000000");
}

// A service that refused (or never answered) the own card at sign-in: the
// record is empty, and a card stored from it would hold only what was typed,
// in place of the user's name, organisation, title, e-mail and picture.
TEST_F(UserInfoWindowTest, OkSendsNothingWhileTheOwnCardWasNeverReadAndSaysSo) {
    services.cardRead = false;
    *services.record = KXContactData();
    services.record->setJid("alice#corp@example.com");
    services.calls.clear();
    controller->showWindow();
    EXPECT_EQ(services.calls, std::vector<std::string>{"fetch"}) << "showing the window asks for the card again";

    window.type(*controller, Field::Signtext, "release on Friday");
    window.type(*controller, Field::Mobile, "13900000000");
    services.calls.clear();
    controller->click();
    EXPECT_EQ(services.calls, std::vector<std::string>{"fetch"}) << "OK sent something built on no card";
    EXPECT_EQ(window.closed, 0);
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].message, kxText("Your card could not be read"));
    EXPECT_EQ(window.alerts[0].text, kxText("Your card could not be read, nothing was changed"));
    EXPECT_NE(window.alerts[0].text, "Your card could not be read, nothing was changed") << "not in the text table";
    EXPECT_FALSE(window.alerts[0].whileTyping) << "OK's alert comes from a click";
    // A second OK while the first alert is open adds no second one.
    controller->click();
    EXPECT_EQ(window.alerts.size(), 1u);
    window.dismissAll();
    EXPECT_EQ(controller->pendingAlerts(), 0u);
    EXPECT_EQ(window.fields[Field::Signtext], "release on Friday") << "what was typed is kept";
    EXPECT_EQ(window.fields[Field::Mobile], "13900000000");

    // The card arrives: the window follows it but for what was typed, and
    // OK stores the typed fields.
    services.cardRead = true;
    services.record->setNick("Alice");
    platform::post(platform::NotificationCenter::defaultCenter(), KXUserInfoNeedFlush{});
    EXPECT_EQ(window.fields[Field::UserName], "Alice");
    services.calls.clear();
    controller->click();
    EXPECT_EQ(services.calls, (std::vector<std::string>{"sign release on Friday", "vcard ||13900000000"}));
    EXPECT_EQ(window.closed, 1);
}

// A service that answers the own-card request with an error refuses the
// next one too: the alert says that the card cannot be changed there rather
// than asking the person to try again.
TEST_F(UserInfoWindowTest, OkWhileTheServiceRefusesTheOwnCardDoesNotAskToTryAgain) {
    services.cardRead = false;
    services.cardRefused = true;
    window.type(*controller, Field::Signtext, "release on Friday");
    services.calls.clear();
    controller->click();
    EXPECT_EQ(services.calls, std::vector<std::string>{"fetch"}) << "OK sent something built on no card";
    EXPECT_EQ(window.closed, 0);
    ASSERT_EQ(window.alerts.size(), 1u);
    EXPECT_EQ(window.alerts[0].message, kxText("Your card could not be read"));
    const std::string text = window.alerts[0].text;
    EXPECT_EQ(text, kxText("The server refuses your card, nothing was changed"));
    EXPECT_NE(text, "The server refuses your card, nothing was changed") << "not in the text table";
    EXPECT_EQ(text.find("try again"), std::string::npos) << text;
    EXPECT_NE(text.find("Nothing was changed"), std::string::npos) << text;
}

TEST_F(UserInfoWindowTest, AnAlertAnsweredAfterTheControllerWentIsDropped) {
    window.type(*controller, Field::Mobile, "abc");
    ASSERT_EQ(window.alerts.size(), 1u);
    auto completion = window.alerts[0].completion;
    controller.reset();
    completion();
    EXPECT_EQ(window.fields[Field::Mobile], "abc");
}

}  // namespace kxuserinfotest
