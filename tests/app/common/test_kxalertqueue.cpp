// Alert sheets per window: one open at a time, each answer to its own
// completion, windows independent, completions that ask for more sheets.
#include <memory>
#include <string>
#include <vector>

#include <QObject>

#include <gtest/gtest.h>

#include "app/common/kxalertqueue.h"

namespace {

// Drives an alert queue against presenters that record what they are asked to show. A test asks
// for sheets, reads the recorded requests, then calls a recorded answer by hand; that call makes
// the queue run the sheet's completion and show the next one for the same window. Completions
// append to a log, so its contents and order tell which completion ran, when, and mostly with
// which code. The last three tests also cover answers given inside the show call, windows
// destroyed with sheets pending, and sheets withdrawn by id.
class KXAlertQueueFakePresenter : public KXAlertPresenter {
public:
    struct Shown {
        KXAlertRequest request;
        Answer answer;
    };
    void show(const KXAlertRequest& request, Answer answer) override { shown.push_back({request, std::move(answer)}); }
    std::vector<Shown> shown;
};

class KXAlertQueueTest : public ::testing::Test {
protected:
    // The completion keeps a reference to the log, so the log must outlive any answer the test
    // gives; the text is copied because callers pass temporaries. Answering the sheet "first" with
    // 0 logs "first=0".
    void sheet(QObject* window, const std::string& text, std::vector<std::string>& log) {
        m_queue.showSheetModalForWindow(window, "System Message", text, 0, std::string("OK"), std::nullopt,
                                        [&log, text](long code) { log.push_back(text + "=" + std::to_string(code)); });
    }

    // Declared before the queue because members are initialised in declaration order and the
    // queue's initialiser reads this pointer. The test keeps its share so it can inspect what the
    // queue asked for.
    std::shared_ptr<KXAlertQueueFakePresenter> m_presenter = std::make_shared<KXAlertQueueFakePresenter>();
    KXAlertQueue m_queue{m_presenter};
};

}  // namespace

TEST_F(KXAlertQueueTest, ASecondSheetOnOneWindowWaitsAndEachCompletionGetsItsOwnAnswer) {
    QObject window;
    std::vector<std::string> log;
    sheet(&window, "first", log);
    sheet(&window, "second", log);
    ASSERT_EQ(m_presenter->shown.size(), 1u) << "the second sheet waits";
    EXPECT_EQ(m_presenter->shown[0].request.informativeText, "first");
    EXPECT_EQ(m_presenter->shown[0].request.window.data(), &window);
    // The count takes in the open sheet as well as the waiting one: one shown plus one waiting
    // gives 2.
    EXPECT_EQ(m_queue.pendingCount(&window), 2u);

    // The next sheet is shown within this call; no event loop runs between the answer and the
    // check below.
    m_presenter->shown[0].answer(0);
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    EXPECT_EQ(m_presenter->shown[1].request.informativeText, "second");
    m_presenter->shown[1].answer(1);
    EXPECT_EQ(log, (std::vector<std::string>{"first=0", "second=1"}));
    EXPECT_EQ(m_queue.pendingCount(&window), 0u);

    // A second answer of a sheet already answered is ignored.
    m_presenter->shown[0].answer(1);
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(KXAlertQueueTest, SheetsOnTwoWindowsAndFreeStandingAlertsAreIndependent) {
    QObject a, b;
    std::vector<std::string> log;
    sheet(&a, "on a", log);
    sheet(&b, "on b", log);
    sheet(nullptr, "alone", log);
    ASSERT_EQ(m_presenter->shown.size(), 3u);
    // A null window is allowed and does not wait behind the sheets of real windows: all three
    // requests were shown without any answer.
    EXPECT_EQ(m_presenter->shown[2].request.window.data(), nullptr);
    // Answered in a different order from the asking (b, alone, a), so the log can only match if
    // each answer reaches its own completion.
    m_presenter->shown[1].answer(1);
    m_presenter->shown[2].answer(0);
    m_presenter->shown[0].answer(0);
    EXPECT_EQ(log, (std::vector<std::string>{"on b=1", "alone=0", "on a=0"}));
}

TEST_F(KXAlertQueueTest, ACompletionMayAskForAnotherSheetWhichQueuesBehindTheWaitingOnes) {
    QObject window;
    std::vector<std::string> log;
    // This completion asks for a sheet on the window whose sheet is just being answered, while
    // "waiting" is already queued there.
    m_queue.showSheetModalForWindow(&window, "m", "ask", 0, std::nullopt, std::string("No"), [&](long code) {
        log.push_back("ask=" + std::to_string(code));
        sheet(&window, "follow-up", log);
    });
    sheet(&window, "waiting", log);
    ASSERT_EQ(m_presenter->shown.size(), 1u);
    // A title that was not given reaches the presenter as absent, not as an empty string.
    EXPECT_FALSE(m_presenter->shown[0].request.defaultButtonTitle.has_value());
    EXPECT_EQ(m_presenter->shown[0].request.alternateButtonTitle, std::optional<std::string>("No"));

    m_presenter->shown[0].answer(1);
    // Two and not three: the answer released only "waiting", and "follow-up" stays queued although
    // it was asked for during that same answer.
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    EXPECT_EQ(m_presenter->shown[1].request.informativeText, "waiting");
    m_presenter->shown[1].answer(1);
    ASSERT_EQ(m_presenter->shown.size(), 3u);
    EXPECT_EQ(m_presenter->shown[2].request.informativeText, "follow-up");
    m_presenter->shown[2].answer(0);
    EXPECT_EQ(log, (std::vector<std::string>{"ask=1", "waiting=1", "follow-up=0"}));
}

TEST_F(KXAlertQueueTest, APresenterThatAnswersAtOnceStillRunsTheSheetsInOrder) {
    class Immediate : public KXAlertPresenter {
    public:
        void show(const KXAlertRequest& request, Answer answer) override {
            texts.push_back(request.informativeText);
            // Answers before show returns, so the queue is re-entered while it is still
            // presenting. The first text gets code 1 and later ones 0, which lets the log tell the
            // two answers apart.
            answer(texts.size() == 1 ? 1 : 0);
        }
        std::vector<std::string> texts;
    };
    auto presenter = std::make_shared<Immediate>();
    KXAlertQueue queue(presenter);
    QObject window;
    std::vector<std::string> log;
    queue.showSheetModalForWindow(&window, "m", "one", 0, std::nullopt, std::nullopt, [&](long code) {
        log.push_back("one=" + std::to_string(code));
        // Runs inside the first sheet's show call, so the second sheet is requested before the
        // outer request has returned.
        queue.showSheetModalForWindow(&window, "m", "two", 0, std::nullopt, std::nullopt,
                                      [&](long c) { log.push_back("two=" + std::to_string(c)); });
    });
    EXPECT_EQ(presenter->texts, (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(log, (std::vector<std::string>{"one=1", "two=0"}));
    EXPECT_EQ(queue.pendingCount(&window), 0u);
}

TEST_F(KXAlertQueueTest, ADestroyedWindowDropsItsSheetsAndALateAnswerIsIgnored) {
    std::vector<std::string> log;
    {
        QObject window;
        sheet(&window, "open", log);
        // Both sheets are unanswered when the window is destroyed at the end of this block: one
        // open, one waiting.
        sheet(&window, "waiting", log);
    }
    ASSERT_EQ(m_presenter->shown.size(), 1u);
    m_presenter->shown[0].answer(1);
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(m_presenter->shown.size(), 1u) << "the waiting sheet was dropped with its window";

    // A window made later (perhaps at the same address) starts afresh.
    QObject next;
    // Shown at once, which proves that nothing left from the destroyed window holds this one back.
    sheet(&next, "fresh", log);
    ASSERT_EQ(m_presenter->shown.size(), 2u);
    m_presenter->shown[1].answer(0);
    EXPECT_EQ(log, (std::vector<std::string>{"fresh=0"}));
}

TEST_F(KXAlertQueueTest, AWithdrawnSheetNeverAnswersAndTheNextOneShows) {
    // Inherits the recording of shown requests and adds the ids the queue asks to have closed.
    struct Withdrawing : KXAlertQueueFakePresenter {
        std::vector<std::uint64_t> withdrawn;
        void withdraw(std::uint64_t id) override { withdrawn.push_back(id); }
    };
    auto presenter = std::make_shared<Withdrawing>();
    KXAlertQueue queue(presenter);
    QObject window;
    std::vector<std::string> log;
    // Returns the id the queue gives out, which is what withdraw takes later. The completion logs
    // the bare text, since only who answered matters here.
    const auto add = [&](const std::string& text) {
        return queue.showSheetModalForWindow(&window, "System Message", text, 0, std::string("OK"), std::nullopt,
                                             [&log, text](long) { log.push_back(text); });
    };
    const std::uint64_t open = add("open");
    const std::uint64_t waiting = add("waiting");
    const std::uint64_t last = add("last");
    ASSERT_EQ(presenter->shown.size(), 1u);
    EXPECT_EQ(presenter->shown[0].request.id, open);

    queue.withdraw(waiting);  // dropped while it waits: the open one stays
    // The presenter never saw this sheet, so it is not told to close it. Three sheets less this
    // one leaves the 2 counted below.
    EXPECT_TRUE(presenter->withdrawn.empty());
    EXPECT_EQ(queue.pendingCount(&window), 2u);
    queue.withdraw(open);  // closed: the next one shows at once
    EXPECT_EQ(presenter->withdrawn, std::vector<std::uint64_t>{open});
    ASSERT_EQ(presenter->shown.size(), 2u);
    EXPECT_EQ(presenter->shown[1].request.informativeText, "last");
    presenter->shown[0].answer(1);  // a late answer of the withdrawn one
    // Withdrawing the same id twice, or an id never given out, must leave the open sheet "last"
    // alone; it still takes its answer below.
    queue.withdraw(open);
    queue.withdraw(12345);
    presenter->shown[1].answer(1);
    EXPECT_EQ(log, std::vector<std::string>{"last"});
    EXPECT_EQ(queue.pendingCount(&window), 0u);
    EXPECT_NE(last, 0u);
}
