// The own-profile window and the application card on the real core against
// the fake service: OK stores the signature and the phones in the user's
// vCard at the service, and the card's open button reaches the service's
// sign-on page with the signed-on address (the test plays the browser).
#include <curl/curl.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/common/kxtext.h"
#include "app/contacts/kxappinfoviewcontroller.h"
#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/storage/kxcontactstorage.h"
#include "app/storage/services/kxcontactservice.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/saasappnode.h"
#include "platform/urlopener.h"
#include "tests/app/shell/kxrealcoretestsupport.h"
#include "tests/support/jsonobject.h"

namespace kxcardsrealcoretest {

using Field = KXUserInfoWindow::Field;

// The window's fields, as the user left them.
class CardsRealCoreWindow : public KXUserInfoWindow {
public:
    std::string text(Field field) const override {
        auto found = fields.find(field);
        return found == fields.end() ? std::string() : found->second;
    }
    void setText(Field field, const std::string& text, const std::string&) override { fields[field] = text; }
    void restoreText(Field field, const std::string& text) override { fields[field] = text; }
    void setPhoto(const QImage&) override {}
    void showAlert(const std::string&, const std::string& text, bool, std::function<void()>) override {
        alerts.push_back(text);
    }
    void showWindow() override {}
    void closeWindow() override { ++closed; }
    std::map<Field, std::string> fields;
    std::vector<std::string> alerts;
    int closed = 0;
};

// The profile's record and changes through the contact service of the test.
class CardsRealCoreServices : public KXUserInfoServices {
public:
    CardsRealCoreServices(KXContactService& contacts, std::string jid) : m_contacts(contacts), m_jid(std::move(jid)) {}
    std::shared_ptr<KXContactData> ownContact() override { return m_contacts.getContactWithJid(m_jid, 0); }
    void updatesigntext(const std::string& text) override { m_contacts.updatesigntext(text); }
    void updatevcardInfo(const std::string& fax, const std::string& telephone, const std::string& mobile) override {
        m_contacts.updatevcardInfo(fax, telephone, mobile);
    }
    bool ownCardRead() override { return XmppToolkit::instance()->ownCardReceived(); }
    bool ownCardRefused() override { return XmppToolkit::instance()->ownCardRefused(); }
    void fetchOwnCard() override { m_contacts.getVCardInfo(m_jid); }

private:
    KXContactService& m_contacts;
    std::string m_jid;
};

std::size_t cardsRealCoreBody(char* data, std::size_t size, std::size_t count, void* out) {
    static_cast<std::string*>(out)->append(data, size * count);
    return size * count;
}

// A GET as the browser makes it; the body, or empty.
std::string cardsRealCoreFetch(const std::string& url) {
    std::string body;
    CURL* curl = curl_easy_init();
    if (!curl) return body;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 5L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, cardsRealCoreBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK) body.clear();
    curl_easy_cleanup(curl);
    return body;
}

class CardsRealCoreTest : public kxshelltest::RealCoreShellFixture {
protected:
    CardsRealCoreTest() : RealCoreShellFixture("kx-cards-realcore") {}

    void SetUp() override {
        RealCoreShellFixture::SetUp();
        if (HasFatalFailure()) return;
        sso = "http://127.0.0.1:" + std::to_string(service().httpPort()) + "/sso";
        control(R"({"cmd": "queries", "apps": [{"show": "1", "name": "Wiki", "appid": "w1", "domain": "corp", )"
                R"("appuacflag": "1", "appurl": ")" +
                sso + R"(/wiki"}], "config": [{"apptype": "ZIR", "appurl": ")" + sso + R"(/zir"}]})");
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(m_mutex);
            m_opened.push_back(url);
        });
        contactStore = KXContactStorage::openInFolder(m_home->root() + "/account");
        ASSERT_TRUE(contactStore);
        contacts = std::make_unique<KXContactService>(contactStore.get());
        beforeLogin();
        ASSERT_TRUE(loginAndWait("alice", "alicepw1"));
    }
    void TearDown() override {
        platform::UrlOpener::setOpener({});
        contacts.reset();
        RealCoreShellFixture::TearDown();
        contactStore.reset();
    }
    // Control requests to the service before alice signs in.
    virtual void beforeLogin() {}
    std::vector<std::string> opened() {
        std::lock_guard lock(m_mutex);
        return m_opened;
    }
    // The vCard sets the service received from alice.
    std::vector<std::string> storedCards() {
        std::vector<std::string> sets;
        for (const auto& xml : fakeint::serviceLog(service(), "alice"))
            if (xml.find("vCard") != std::string::npos && xml.find("set") != std::string::npos) sets.push_back(xml);
        return sets;
    }
    // The last card stored once one holding `wanted` is (empty: any), or
    // what was last stored when none came in time.
    std::string waitForStoredCard(const std::string& wanted) {
        std::string card;
        tickUntil([&] {
            const auto sets = storedCards();
            card = sets.empty() ? std::string() : sets.back();
            return !card.empty() && card.find(wanted) != std::string::npos;
        });
        return card;
    }

    std::string sso;
    std::unique_ptr<KXContactStorage> contactStore;
    std::unique_ptr<KXContactService> contacts;

private:
    std::mutex m_mutex;
    std::vector<std::string> m_opened;
};

TEST_F(CardsRealCoreTest, OkStoresTheSignatureAndPhonesInTheUsersCardAtTheService) {
    CardsRealCoreServices services(*contacts, jidOf("alice"));
    KXUserInfoWindowController controller(&services);
    CardsRealCoreWindow window;
    controller.setWindow(&window);
    controller.showWindow();
    ASSERT_TRUE(tickUntil([&] { return XmppToolkit::instance()->ownCardReceived(); }));

    window.fields[Field::Signtext] = "Out <b>fishing</b>";
    window.fields[Field::Mobile] = "13912345678";
    controller.controlTextDidChange(Field::Mobile);
    window.fields[Field::Telephone] = "010-8888";
    controller.controlTextDidChange(Field::Telephone);
    window.fields[Field::Fax] = "010-9999";
    controller.controlTextDidChange(Field::Fax);
    EXPECT_TRUE(window.alerts.empty());
    controller.click();
    EXPECT_EQ(window.closed, 1);

    const std::string card = waitForStoredCard("13912345678");
    ASSERT_NE(card.find("13912345678"), std::string::npos) << card;
    EXPECT_NE(card.find("010-8888"), std::string::npos) << card;
    EXPECT_NE(card.find("010-9999"), std::string::npos) << card;
    EXPECT_NE(card.find("Out &lt;b&gt;fishing&lt;/b&gt;"), std::string::npos) << card;
    // The service stored it: it answered that set with a result.
    const std::size_t idAt = card.find("id='");
    ASSERT_NE(idAt, std::string::npos) << card;
    const std::string id = card.substr(idAt, card.find('\'', idAt + 4) + 1 - idAt);
    EXPECT_TRUE(tickUntil([&] {
        const auto answers = fakeint::serviceLog(service(), "alice", "out");
        return std::any_of(answers.begin(), answers.end(), [&](const std::string& xml) {
            return xml.find(id) != std::string::npos && xml.find("'result'") != std::string::npos;
        });
    })) << id;
}

// The service refuses alice's own card: OK stores no card (one built on none
// would replace her card at the service), asks for it again and says so;
// once the service answers, OK stores what was typed into the card it sent.
class CardsRefusedRealCoreTest : public CardsRealCoreTest {
protected:
    void beforeLogin() override {
        control(R"({"cmd": "canned", "ns": "vcard-temp", "type": "get", "user": "alice", "to": ")" + jidOf("alice") +
                R"(", "error": "service-unavailable"})");
        control(R"({"cmd": "set_vcard", "user": "alice", "fields": {"FN": "Alice Liddell", "TITLE": "Engineer"}})");
    }
    // The card requests alice sent, and the refusals she got.
    std::size_t ownCardRequests() { return count(fakeint::serviceLog(service(), "alice"), "'get'"); }
    std::size_t refusals() { return count(fakeint::serviceLog(service(), "alice", "out"), "'error'"); }
    static std::size_t count(const std::vector<std::string>& log, const char* type) {
        std::size_t n = 0;
        for (const auto& xml : log)
            n += xml.find("vcard-temp") != std::string::npos && xml.find(type) != std::string::npos;
        return n;
    }
};

TEST_F(CardsRefusedRealCoreTest, OkStoresNoCardWhileTheOwnCardIsRefused) {
    ASSERT_TRUE(tickUntil([&] { return refusals() == 1; }));
    EXPECT_FALSE(XmppToolkit::instance()->ownCardReceived());
    CardsRealCoreServices services(*contacts, jidOf("alice"));
    KXUserInfoWindowController controller(&services);
    CardsRealCoreWindow window;
    controller.setWindow(&window);
    controller.showWindow();
    ASSERT_TRUE(tickUntil([&] { return refusals() == 2; })) << "showing the profile did not ask again";

    window.fields[Field::Signtext] = "release on Friday";
    window.fields[Field::Mobile] = "13912345678";
    controller.controlTextDidChange(Field::Mobile);
    controller.click();
    EXPECT_EQ(window.closed, 0);
    ASSERT_EQ(window.alerts.size(), 1u);
    // The service refuses the request itself: the alert does not ask to try
    // again.
    EXPECT_TRUE(XmppToolkit::instance()->ownCardRefused());
    EXPECT_EQ(window.alerts[0], kxText("The server refuses your card, nothing was changed"));
    // A store would have gone out before this request (both leave on the
    // proxy queue, the store first).
    ASSERT_TRUE(tickUntil([&] { return refusals() == 3; })) << "OK did not ask for the card again";
    EXPECT_EQ(ownCardRequests(), 3u);
    EXPECT_TRUE(storedCards().empty()) << storedCards().front();

    // The service answers now: the card arrives with the next request, and
    // OK stores it with what was typed.
    control(R"({"cmd": "canned", "clear": true})");
    controller.click();
    ASSERT_TRUE(tickUntil([&] { return XmppToolkit::instance()->ownCardReceived(); }));
    EXPECT_FALSE(XmppToolkit::instance()->ownCardRefused());
    controller.click();
    EXPECT_EQ(window.closed, 1);
    const std::string card = waitForStoredCard("");
    ASSERT_FALSE(card.empty()) << "no card was stored";
    EXPECT_NE(card.find("<FN>Alice Liddell</FN>"), std::string::npos) << card;
    EXPECT_NE(card.find("<TITLE>Engineer</TITLE>"), std::string::npos) << card;
    EXPECT_NE(card.find("13912345678"), std::string::npos) << card;
    EXPECT_NE(card.find("release on Friday"), std::string::npos) << card;
}

TEST_F(CardsRealCoreTest, TheApplicationCardSignsOnAndTheBrowserReachesTheSignOnPage) {
    ASSERT_TRUE(tickUntil([] {
        return XmppToolkit::instance()->findApp("w1") != nullptr && XmppToolkit::instance()->appUrl("ZIR").has_value();
    }));
    KXAppInfoViewController::Services services;
    services.headImage = [](const std::string&, int) { return QImage(); };
    KXAppInfoViewController card(services);

    card.setItem(XmppToolkit::instance()->findApp("w1"));
    EXPECT_EQ(card.shown().name, "Wiki");
    card.openApp();
    ASSERT_TRUE(tickUntil([&] { return opened().size() == 1; }));
    const std::string page = cardsRealCoreFetch(opened()[0]);
    EXPECT_EQ(opened()[0].rfind(sso + "/wiki?", 0), 0u) << opened()[0];
    EXPECT_NE(page.find(R"("path": "/sso/wiki")"), std::string::npos) << page;
    EXPECT_NE(page.find(R"(["sessionkey", "key1"])"), std::string::npos) << page;
    EXPECT_NE(page.find(R"(["user", "alice"])"), std::string::npos) << page;

    // The local entry: the configured application, signed on the same way.
    auto local = SAASAppNode::initLeaf();
    local->setAppid("5#local");
    card.setItem(local);
    card.openApp();
    ASSERT_TRUE(tickUntil([&] { return opened().size() == 2; }));
    const std::string zir = cardsRealCoreFetch(opened()[1]);
    EXPECT_NE(zir.find(R"("path": "/sso/zir")"), std::string::npos) << zir;
    EXPECT_NE(zir.find(R"(["bindid", "bind1"])"), std::string::npos) << zir;
}

}  // namespace kxcardsrealcoretest
