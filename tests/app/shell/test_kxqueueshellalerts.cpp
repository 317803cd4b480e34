// The shell's alerts on the alert queue: which window each alert belongs to,
// the buttons and picture it asks for, and each answer back to its caller.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QObject>

#include <gtest/gtest.h>

#include "app/shell/kxqueueshellalerts.h"

namespace {

class KXQueueShellAlertsFakePresenter : public KXAlertPresenter {
public:
    struct Shown {
        KXAlertRequest request;
        Answer answer;
    };
    void show(const KXAlertRequest& request, Answer answer) override { shown.push_back({request, std::move(answer)}); }
    std::vector<Shown> shown;
};

class KXQueueShellAlertsTest : public ::testing::Test {
protected:
    std::shared_ptr<KXQueueShellAlertsFakePresenter> m_presenter = std::make_shared<KXQueueShellAlertsFakePresenter>();
    KXAlertQueue m_queue{m_presenter};
    KXQueueShellAlerts m_alerts{m_queue};
};

}  // namespace

TEST_F(KXQueueShellAlertsTest, SheetsGoOnTheMainWindowAndEveryOtherAlertStandsAlone) {
    std::vector<std::string> answers;
    auto record = [&answers](const std::string& name) {
        return [&answers, name](int code) { answers.push_back(name + "=" + std::to_string(code)); };
    };
    auto main = std::make_unique<QObject>();
    m_alerts.setMainWindow(main.get());

    m_alerts.showSheetModalForWindow("system Message", "quit %@?", "False", "True", record("sheet"));
    m_alerts.showFreeStandingAlert("new version", "download?", "update", "", record("update"));
    m_alerts.showAlert("login failed", "<b>no</b>", KXShellAlerts::AlertIcon::Warning);
    // One at a time on each: the sheet and the update offer are open, the
    // login alert waits behind the offer.
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    EXPECT_EQ(m_queue.pendingCount(nullptr), 2u);

    const KXAlertRequest& sheet = m_presenter->shown[0].request;
    EXPECT_EQ(sheet.window.data(), main.get());
    EXPECT_EQ(sheet.message, "system Message");
    EXPECT_EQ(sheet.informativeText, "quit %@?");
    EXPECT_EQ(sheet.defaultButtonTitle, std::optional<std::string>("False"));
    EXPECT_EQ(sheet.alternateButtonTitle, std::optional<std::string>("True"));
    EXPECT_EQ(sheet.iconName, "");
    EXPECT_FALSE(sheet.unasked);

    const KXAlertRequest& offer = m_presenter->shown[1].request;
    EXPECT_EQ(offer.window.data(), nullptr);
    EXPECT_EQ(offer.defaultButtonTitle, std::optional<std::string>("update"));
    EXPECT_EQ(offer.alternateButtonTitle, std::nullopt);  // a forced update: one button

    m_presenter->shown[0].answer(0);
    m_presenter->shown[1].answer(1);
    EXPECT_EQ(answers, (std::vector<std::string>{"sheet=0", "update=1"}));

    // The login alert: standard OK alone, the warning picture, no completion.
    ASSERT_EQ(m_presenter->shown.size(), 3u);
    const KXAlertRequest& login = m_presenter->shown[2].request;
    EXPECT_EQ(login.window.data(), nullptr);
    EXPECT_EQ(login.informativeText, "<b>no</b>");
    EXPECT_EQ(login.defaultButtonTitle, std::nullopt);
    EXPECT_EQ(login.alternateButtonTitle, std::nullopt);
    EXPECT_EQ(login.iconName, KXQueueShellAlerts::kWarningIconName);
    m_presenter->shown[2].answer(1);
    EXPECT_EQ(answers.size(), 2u);
    EXPECT_EQ(m_queue.pendingCount(nullptr), 0u);
}

TEST_F(KXQueueShellAlertsTest, WithoutAMainWindowSheetsStandAloneAndADestroyedOneDropsItsSheets) {
    std::vector<int> answers;
    // Before the main window exists.
    m_alerts.showSheetModalForWindow("system Message", "early", "", "",
                                     [&answers](int code) { answers.push_back(code); });
    ASSERT_EQ(m_presenter->shown.size(), 1u);
    EXPECT_EQ(m_presenter->shown[0].request.window.data(), nullptr);
    EXPECT_EQ(m_presenter->shown[0].request.defaultButtonTitle, std::nullopt);  // the standard OK
    m_presenter->shown[0].answer(1);

    auto main = std::make_unique<QObject>();
    m_alerts.setMainWindow(main.get());
    m_alerts.showSheetModalForWindow("system Message", "open", "OK", "",
                                     [&answers](int code) { answers.push_back(10 + code); });
    m_alerts.showSheetModalForWindow("system Message", "waiting", "OK", "",
                                     [&answers](int code) { answers.push_back(20 + code); });
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    auto lateAnswer = m_presenter->shown[1].answer;
    main.reset();
    lateAnswer(1);  // the window's sheets are gone, answered or not
    EXPECT_EQ(answers, (std::vector<int>{1}));

    // The main window gone, sheets stand alone again.
    m_alerts.showSheetModalForWindow("system Message", "after", "OK", "Cancel",
                                     [&answers](int code) { answers.push_back(30 + code); });
    ASSERT_EQ(m_presenter->shown.size(), 3u);
    EXPECT_EQ(m_presenter->shown[2].request.window.data(), nullptr);
    m_presenter->shown[2].answer(0);
    EXPECT_EQ(answers, (std::vector<int>{1, 30}));
}

// What kx raises on its own goes where a sheet goes (or stands alone when
// asked to), marked so that it takes no key of someone typing; a sheet is
// withdrawn by its ticket.
TEST_F(KXQueueShellAlertsTest, AnUnaskedSheetGoesOnTheMainWindowMarkedAsSuch) {
    std::vector<int> answers;
    m_alerts.showUnaskedSheet("system Message", "before", "", "", [&answers](int code) { answers.push_back(code); });
    ASSERT_EQ(m_presenter->shown.size(), 1u);
    EXPECT_EQ(m_presenter->shown[0].request.window.data(), nullptr) << "no main window yet: on its own";
    EXPECT_TRUE(m_presenter->shown[0].request.unasked);
    m_presenter->shown[0].answer(1);

    auto main = std::make_unique<QObject>();
    m_alerts.setMainWindow(main.get());
    const std::uint64_t ticket = m_alerts.showUnaskedSheet("system Message", "files gone", "", "",
                                                           [&answers](int code) { answers.push_back(10 + code); });
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    EXPECT_EQ(m_presenter->shown[1].request.window.data(), main.get());
    EXPECT_TRUE(m_presenter->shown[1].request.unasked);
    EXPECT_EQ(m_presenter->shown[1].request.informativeText, "files gone");
    m_alerts.withdrawSheet(ticket);
    EXPECT_EQ(m_queue.pendingCount(main.get()), 0u);
    EXPECT_EQ(answers, (std::vector<int>{1}));

    // An offer that stands on its own, with a main window there.
    m_alerts.showUnaskedFreeStandingAlert("new version", "download?", "update", "cancel",
                                          [&answers](int code) { answers.push_back(20 + code); });
    ASSERT_EQ(m_presenter->shown.size(), 3u);
    EXPECT_EQ(m_presenter->shown[2].request.window.data(), nullptr);
    EXPECT_TRUE(m_presenter->shown[2].request.unasked);
    m_presenter->shown[2].answer(0);
    EXPECT_EQ(answers, (std::vector<int>{1, 20}));
}
