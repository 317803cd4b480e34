// Search as you type on the real core against the fake service: colleagues
// in the organisation's directory found by full pinyin, initials, a part of
// the name in either case, a mobile prefix and a user-id prefix, with the
// caret inside the text and blanks around it; a contact outside the
// directory and an unknown text show the no-result row.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/contacts/kxcontactsnotices.h"
#include "app/contacts/kxsearchcontroller.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"
#include "tests/app/shell/kxrealcoretestsupport.h"

namespace kxsearchrealcoretest {

class RealCoreField : public KXSearchFieldView {
public:
    std::optional<std::string> textBeforeCaret() const override { return text.substr(0, std::min(caret, text.size())); }
    void setText(const std::string& value) override {
        text = value;
        caret = value.size();
    }
    std::string text;
    std::size_t caret = 0;
};

class RealCoreWindow : public KXUserSearchResultWindow {
public:
    bool isVisible() const override { return visible; }
    void orderFront(KXSearchFieldView*) override { visible = true; }
    void orderOut() override { visible = false; }
    void setWindowHeight(int) override {}
    void scrollToY(int) override {}
    bool visible = false;
};

class SearchRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    SearchRealCoreTest() : RealCoreShellFixture("kx-search-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        if (HasFatalFailure()) return;
        const std::string dept = R"("Enterprise Address List(Reserve)::研发部$1")";
        const auto item = [&](const std::string& user, const std::string& name, const std::string& mobile,
                              const std::string& group) {
            return R"({"jid": ")" + user + "@" + domain() + R"(", "name": ")" + name +
                   R"(", "subscription": "both", "attrs": {"mobile": ")" + mobile + R"("}, "groups": [)" + group + "]}";
        };
        control(R"({"cmd": "set_roster", "user": "alice", "ver": "1", "items": [)" +
                item("u7731#corp", "张晓明", "13812345678", dept) + "," +
                item("wang#corp", "王芳", "13998765432", dept) + "," +
                item("bob#corp", "Bob Builder", "15000000000", dept) + "," +
                item("li#corp", "李四", "13811112222", R"("Friends")") + "]}");
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
        controller = std::make_unique<KXSearchController>();
        controller->searchResultWindowCtrl().setWindow(&window);
        controller->setSearchField(&field);
        // The pinyin forms are made on the core's own queue after the roster.
        ASSERT_TRUE(tickUntil([&] { return names("zxm") == std::vector<std::string>{"张晓明"}; }));
    }
    void TearDown() override {
        controller.reset();
        RealCoreShellFixture::TearDown();
    }

    std::vector<std::string> names(const std::string& text, std::optional<std::size_t> caret = std::nullopt) {
        field.text = text;
        field.caret = caret.value_or(text.size());
        controller->controlTextDidChange();
        std::vector<std::string> shown;
        auto& popup = controller->searchResultWindowCtrl();
        for (int row = 0; row < popup.rowCount(); ++row)
            shown.push_back(popup.index(row).data().toString().toStdString());
        return shown;
    }

    RealCoreField field;
    RealCoreWindow window;
    std::unique_ptr<KXSearchController> controller;
};

TEST_F(SearchRealCoreTest, FindsColleaguesByPinyinInitialsNamePartMobileAndUserId) {
    const std::vector<std::string> zhang = {"张晓明"};
    const std::vector<std::string> none = {"无法找到您要找的数据..."};
    struct Case {
        const char* text;
        std::optional<std::size_t> caret;
        std::vector<std::string> shown;
    };
    const std::vector<Case> cases = {
        {"zhangxiaoming", {}, zhang},
        {"xiaoming", {}, zhang},
        {"zxm", {}, zhang},
        {"晓明", {}, zhang},
        {"bUILD", {}, {"Bob Builder"}},
        {"Bob", {}, {"Bob Builder"}},
        {"138", {}, zhang},
        {"1381234", {}, zhang},
        {"13", {}, none},  // two digits are no number search
        {"u77", {}, zhang},
        {"zxmqqq", 3, zhang},
        {"  zxm  ", {}, zhang},
        {"  ZXM", {}, zhang},
        {"lisi", {}, none},  // outside the directory: not in the popup
        {"qqqqq", {}, none},
        {"   ", {}, none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(names(c.text, c.caret), c.shown);
        EXPECT_TRUE(window.visible);
    }
    // The other lists are filled too: the friend by its pinyin.
    names("lisi");
    ASSERT_EQ(controller->lists().friendList.size(), 1u);
    EXPECT_EQ(controller->lists().friendList[0]->showname().value_or(""), "李四");

    // Return opens the highlighted colleague.
    std::vector<platform::ObjectRef> opened;
    const auto token = platform::observe<KXOpenChat>(platform::NotificationCenter::defaultCenter(),
                                                     [&](const KXOpenChat& notice) { opened.push_back(notice.node); });
    names("wangf");
    controller->doCommandBySelector(KXSearchController::Command::InsertNewline);
    EXPECT_TRUE(tickUntil([&] { return !opened.empty(); }));
    platform::NotificationCenter::defaultCenter().removeObserver(token);
    ASSERT_EQ(opened.size(), 1u);
    auto node = std::dynamic_pointer_cast<BaseNode>(opened[0]);
    ASSERT_TRUE(node);
    EXPECT_EQ(node->jid().value_or(""), "wang#corp@" + domain());
    EXPECT_EQ(field.text, "");
    EXPECT_FALSE(window.visible);
}

}  // namespace kxsearchrealcoretest
