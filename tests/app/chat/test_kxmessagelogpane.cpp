// The chat pane with the real chat log and history pages from the message
// service on a SQLite store: a conversation opens on its newest page, older
// pages go above in order, and a conversation left and entered again comes
// back as the same document with what arrived meanwhile.
#include "app/chat/kxmessagelogpane.h"

#include <QTextBlock>
#include <QTextDocument>
#include <QTimeZone>

#include <gtest/gtest.h>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/common/kxnotificationobjects.h"
#include "app/storage/kxchathistorystorage.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessionitem.h"
#include "platform/notice.h"
#include "platform/testmainloop.h"
#include "tests/support/temphome.h"

namespace {

KXChattingViewController::Services kxLogPaneTestServices(platform::NotificationCenter& center) {
    KXChattingViewController::Services services;
    services.center = &center;
    return services;
}

constexpr const char* kKXLogPaneLogin = "zhangsan@corp";
constexpr const char* kKXLogPanePeer = "lisi@corp";

class KXLogPaneTestInput : public KXChatInputPane {
public:
    platform::ObjectRef inputText() override { return text; }
    void setinputHistroy(const platform::ObjectRef& value) override { text = value; }
    platform::ObjectRef joinedInput(const platform::ObjectRef& front, const platform::ObjectRef& back) override {
        return back ? back : front;
    }
    void focusMessageInputView() override {}
    platform::ObjectRef text;
};

// Date rows at a fixed time, in UTC and the C locale.
void kxLogPaneTestFixedTime(KXMessageController& log) {
    log.setClock([] { return QDateTime(QDate(2026, 12, 13), QTime(12, 0), QTimeZone::utc()); });
    log.setLocale(QLocale::c());
    log.setTimeZone(QTimeZone::utc());
}

// The same log, rebuilt for every older page instead of taking it in place.
class KXLogPaneRebuilding : public KXMessageLogPane {
public:
    using KXMessageLogPane::KXMessageLogPane;
    bool insertOlderPage(const std::vector<KXMessageData>&, const std::optional<std::string>&, std::uint64_t) override {
        ++rebuilt;
        return false;
    }
    int rebuilt = 0;
};

class MessageLogPaneTest : public ::testing::Test {
protected:
    void SetUp() override {
        KXServiceCenter::defualtCenter().setCurrentLoginUserName(kKXLogPaneLogin);
        store = KXChatHistoryStorage::openInFolder(home.root() + "/account");
        ASSERT_NE(store, nullptr);
        service = std::make_unique<KXMessageService>(store.get());
        kxLogPaneTestFixedTime(log);
        controller.setLogPane(&pane);
        controller.setInputPane(&input);
    }

    KXMessageData message(int n, double date) {
        KXMessageData record;
        record.setChatType(0);
        record.setJid(std::string(kKXLogPanePeer));
        record.setMsgID("m" + std::to_string(n));
        record.setMsgContent("text " + std::to_string(n));
        record.setMsgCreateTime(platform::Date{date});
        record.setFromUsrName(std::string("Li Si"));
        return record;
    }

    // The bubbles' texts from the top.
    std::vector<std::string> bubbles() const {
        std::vector<std::string> texts;
        for (QTextBlock block = log.document()->begin(); block.isValid(); block = block.next()) {
            const int kind = block.blockFormat().intProperty(KXMessageController::kKindProperty);
            if (block.blockFormat().hasProperty(KXMessageController::kKindProperty) &&
                (kind == KXMessageController::OwnBubble || kind == KXMessageController::OthersBubble))
                texts.push_back(block.text().toStdString());
        }
        return texts;
    }

    static std::vector<std::string> texts(int from, int to) {
        std::vector<std::string> result;
        for (int n = from; n <= to; ++n) result.push_back("text " + std::to_string(n));
        return result;
    }

    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope{loop};
    TempHomeFolder home{"kx-logpane"};
    std::unique_ptr<KXChatHistoryStorage> store;
    std::unique_ptr<KXMessageService> service;
    platform::NotificationCenter center;
    KXMessageController log;
    KXMessageLogPane pane{log};
    KXLogPaneTestInput input;
    KXChattingViewController controller{kxLogPaneTestServices(center)};
};

TEST_F(MessageLogPaneTest, PagesOlderHistoryAboveInOrderAndKeepsTheParkedLog) {
    // 40 messages a minute apart, stored as received.
    for (int n = 0; n < 40; ++n) {
        KXMessageData record = message(n, 800000000.0 + 60.0 * n);
        service->reviceMessage(record);
    }
    auto conversation = std::make_shared<KXSessionItem>();
    conversation->setJid(std::string(kKXLogPanePeer));
    std::vector<std::vector<KXMessageData>> pages{service->loadHistoryMessageWithJid(kKXLogPanePeer, 15)};
    conversation->setMessageArray(pages.back());
    controller.setChatItem(conversation);
    EXPECT_EQ(bubbles(), texts(25, 39));
    const auto anchor = log.lastMessageDate();
    ASSERT_TRUE(anchor);

    for (int expectedFirst : {10, 0}) {
        SCOPED_TRACE(expectedFirst);
        pages.push_back(service->loadHistoryMessageWithJid(kKXLogPanePeer, 15));
        conversation->setMessageArray(pages.back());
        platform::post(center, KXReloadMessageView{kKXLogPanePeer});
        EXPECT_EQ(bubbles(), texts(expectedFirst, 39));
        EXPECT_TRUE(conversation->messageArray().empty());
        EXPECT_EQ(log.lastMessageDate(), anchor);
    }

    // Text, date rows and anchor as a log rebuilt for every page comes out.
    KXMessageController rebuiltLog;
    kxLogPaneTestFixedTime(rebuiltLog);
    KXLogPaneRebuilding rebuiltPane(rebuiltLog);
    KXChattingViewController rebuilding(kxLogPaneTestServices(center));
    rebuilding.setLogPane(&rebuiltPane);
    auto copy = std::make_shared<KXSessionItem>();
    copy->setJid(std::string(kKXLogPanePeer));
    copy->setMessageArray(pages[0]);
    rebuilding.setChatItem(copy);
    controller.setLogPane(nullptr);  // only the rebuilding pane hears the pages now
    for (std::size_t i = 1; i < pages.size(); ++i) {
        copy->setMessageArray(pages[i]);
        platform::post(center, KXReloadMessageView{kKXLogPanePeer});
    }
    controller.setLogPane(&pane);
    EXPECT_EQ(rebuiltPane.rebuilt, 2);
    EXPECT_EQ(log.document()->toPlainText().toStdString(), rebuiltLog.document()->toPlainText().toStdString());
    EXPECT_EQ(log.lastMessageDate(), rebuiltLog.lastMessageDate());

    // Leave for another conversation and come back: the same document, its
    // anchor and the unsent input, with what arrived meanwhile below.
    const QTextDocument* shown = log.document();
    input.text = std::make_shared<KXTextObject>("unsent");
    auto other = std::make_shared<KXSessionItem>();
    other->setJid(std::string("wangwu@corp"));
    controller.setChatItem(other);
    EXPECT_TRUE(bubbles().empty());
    EXPECT_FALSE(input.text);
    conversation->messageArray().push_back(message(40, 800000000.0 + 60.0 * 40));
    controller.setChatItem(conversation);
    EXPECT_EQ(log.document(), shown);
    EXPECT_EQ(bubbles(), texts(0, 40));
    EXPECT_EQ(std::dynamic_pointer_cast<KXTextObject>(input.text)->text(), "unsent");
}

}  // namespace
