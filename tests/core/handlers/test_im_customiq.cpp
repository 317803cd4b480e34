// The private-query handler: its rules on their own (the application-type
// hash, the escaping of sign-on values, the page URLs, which pages open),
// then end to end against the fake service with the core logged in as
// alice: the requests after login byte for byte, the application lists,
// the configuration, the mail count, the refusal of file offers, results
// from other users, and the sign-on pages, followed to the service's page.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>

#include "core/handlers/im_customiq.h"
#include "core/model/saasappnode.h"
#include "platform/urlopener.h"
#include "tests/core/handlers/messagetestsupport.h"
#include "tests/support/eventlog.h"

namespace {

using namespace msgtest;

// Decodes %XX escapes (no other rule): what a page reads from a value.
std::string percentDecoded(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The bound lets an escape that ends the text through: in "100%25" the sign is at index 3
        // and 3 + 2 is less than 6. A percent sign with fewer than two characters after it is
        // copied as it is. The two characters are not checked for being hex digits and std::stoi
        // throws when no digit starts them, so pass in text that is already properly escaped.
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(CustomIqRules, TheApplicationTypeHashCutsTheIdAtItsFirstAtAndTurnsItsFirstHashIntoAt) {
    EXPECT_EQ(im_customiq::appTypeHash("abc"), "900150983c");
    EXPECT_EQ(im_customiq::appTypeHash("zhang#corp.com@D"), "61a106df81");
    EXPECT_EQ(im_customiq::appTypeHash("abc@x#y@z"), "900150983c");
    EXPECT_EQ(im_customiq::appTypeHash("zhang#corp.com"), "61a106df81");
}

TEST(CustomIqRules, SignOnValuesAreEscapedWhereAPageWouldMisreadThemAndDecodeToThemselves) {
    struct Row {
        const char* value;
        const char* encoded;
    };
    const Row rows[] = {
        {"zhang.san-01_x~y@corp.com/a:b=c;d", "zhang.san-01_x~y@corp.com/a:b=c;d"},
        {"a+b&c@corp.com", "a%2Bb%26c@corp.com"},
        {"1#2 3", "1%232%203"},
        {"100%", "100%25"},
        {"%4g%", "%254g%25"},
        {"张三", "%E5%BC%A0%E4%B8%89"},
        {"a\tb\x7f\n", "a%09b%7F%0A"},
        {"", ""},
    };
    // Both directions are checked, so an escape that is written consistently but decodes to
    // something else still fails. A percent sign is escaped unless two hex digits follow it, which
    // is why "%4g%" becomes "%254g%25".
    for (const auto& row : rows) {
        EXPECT_EQ(im_customiq::encodeUrlValue(row.value), row.encoded) << row.value;
        EXPECT_EQ(percentDecoded(im_customiq::encodeUrlValue(row.value)), row.value) << row.value;
    }
    // A value that already carries an escape keeps it.
    EXPECT_EQ(im_customiq::encodeUrlValue("a%2Fb"), "a%2Fb");
}

TEST(CustomIqRules, ThePageUrlOfASignOnReplyFollowsTheWebmailAndApplicationForms) {
    struct Row {
        const char* type;
        const char* base;
        const char* page;
    };
    const Row rows[] = {
        {"wm", "http://m/x", "http://m/x?sessionkey=K&usr=N&bindid=B&func=imlogin&imfunc=receivemail"},
        {"WM", "http://m/x?a=1", "http://m/x?a=1?sessionkey=K&usr=N&bindid=B&func=imlogin&imfunc=receivemail"},
        {"wm", "m/x", "m/x?sessionkey=K&usr=N&bindid=B&func=imlogin&imfunc=receivemail"},
        {"ZIR", "http://z/p", "http://z/p?sessionkey=K&user=N&bindid=B"},
        {"ZIR", "http://z/p?a=1", "http://z/p?a=1&sessionkey=K&user=N&bindid=B"},
        {"ZIR", "z/p", "http://z/p?sessionkey=K&user=N&bindid=B"},
        {"ZIR", "z/http/p", "z/http/p?sessionkey=K&user=N&bindid=B"},
        {"ZIR", "", ""},
    };
    for (const auto& row : rows)
        EXPECT_EQ(im_customiq::signOnPageUrl(row.type, row.base, "K", "N", "B", "func=imlogin&imfunc=receivemail"),
                  row.page)
            << row.type << " " << row.base;
    // Key, user and bind id are escaped; the parameter is already escaped.
    EXPECT_EQ(im_customiq::signOnPageUrl("x", "http://h/", "k+1", "a b", "#", "p"),
              "http://h/?sessionkey=k%2B1&user=a%20b&bindid=%23");
}

TEST(CustomIqRules, OnlyHttpAndHttpsPagesWithAHostOpen) {
    for (const char* url : {"http://h/p?a=b", "https://127.0.0.1:8443/", "HTTP://H"})
        EXPECT_TRUE(im_customiq::isOpenableUrl(url)) << url;
    // Several of these hold "http" somewhere other than in the scheme, so a plain search for those
    // letters would let them pass. The others have a foreign scheme, an empty host, a space or no
    // text at all.
    for (const char* url : {"file:///etc/http/passwd", "javascript:alert('http')", "ftp://h/", "http://", "http:///p",
                            "http://h/a b", "mailhttp.corp/x", ""})
        EXPECT_FALSE(im_customiq::isOpenableUrl(url)) << url;
}

TEST(CustomIqRules, AddressesAndTheRefusalText) {
    EXPECT_EQ(im_customiq::serviceDomainOf("alice@corp"), "corp");
    // The domain is what follows the last at sign; an address without one is taken whole as the
    // domain.
    EXPECT_EQ(im_customiq::serviceDomainOf("a@b@c"), "c");
    EXPECT_EQ(im_customiq::serviceDomainOf("corp"), "corp");
    // The size counts bytes, not characters, so any edit of the text that changes its encoded
    // length shows up here.
    EXPECT_EQ(im_customiq::fileOfferRefusalText().size(), 81u);
}

// ---- against the fake service ----

class AppRecorder : public RVAppProtocol, public RVCustomIqProtocol, public kxtest::EventLog {
public:
    void OnAppList(const SAASAppNodeList& apps) override { add("apps", apps); }
    void OnVelaAppList(const SAASAppNodeList& apps) override { add("vela", apps); }
    void OnUnReadMailNum(std::int64_t count) override { add("mail:" + std::to_string(count)); }

private:
    using kxtest::EventLog::add;
    // Turns a list into one event, with "-" for an application that has no id: a1 followed by a
    // nameless id gives "apps:a1,-,". An empty list still gives "vela:". Declaring this overload
    // would hide the one-argument add of EventLog, hence the using-declaration above it.
    void add(const std::string& kind, const SAASAppNodeList& apps) {
        std::string text = kind + ":";
        for (const auto& app : apps) text += app->appid().value_or("-") + ",";
        add(text);
    }
};

// Adds recording of application events and opened pages to the message fixture. SetUp installs the
// recorder and the URL opener before any login, so the answers that follow a login are caught too;
// each test scripts the service first where it needs to and then logs in itself.
class CustomIq : public MessageFixture {
protected:
    void SetUp() override {
        MessageFixture::SetUp();
        // A failed ASSERT in the base SetUp leaves only that function, so the failure has to be
        // asked for here before the service and the core are used.
        if (HasFatalFailure()) return;
        auto& config = GlobalConfig::instance();
        // GlobalConfig is shared by the whole process and the tests change it, both directly and
        // through configuration results. TearDown puts the values back by position, so the order
        // here must stay the same as the indexes there.
        m_saved = {config.clientVersion(), config.offlineFileServer(), config.offlineFilePassword(),
                   config.headPhotoServer()};
        m_savedBuild = config.buildNumber();
        apps = std::make_shared<AppRecorder>();
        imXmppDelegateCenter::instance()->setAppDelegate(apps);
        imXmppDelegateCenter::instance()->setCustomIqDelegate(apps);
        // Pages are recorded instead of being opened. The lambda holds a bare pointer to this
        // fixture, so TearDown has to replace it before the fixture is destroyed.
        platform::UrlOpener::setOpener([this](const std::string& url) {
            std::lock_guard lock(m_openedMutex);
            m_opened.push_back(url);
        });
        // The port is known once the base SetUp has run, so tests build their page addresses from
        // this instead of a fixed one.
        httpBase = "http://127.0.0.1:" + std::to_string(service().httpPort());
    }
    void TearDown() override {
        platform::UrlOpener::setOpener({});
        imXmppDelegateCenter::instance()->setAppDelegate(nullptr);
        imXmppDelegateCenter::instance()->setCustomIqDelegate(nullptr);
        MessageFixture::TearDown();
        auto& config = GlobalConfig::instance();
        config.setClientVersion(m_saved[0]);
        config.setOfflineFileServer(m_saved[1]);
        config.setOfflineFilePassword(m_saved[2]);
        config.setHeadPhotoServer(m_saved[3]);
        config.setBuildNumber(m_savedBuild);
    }

    // A "queries" control request with these fields (one line, as the
    // control connection reads requests).
    void queries(std::string fieldsJson) {
        // Raw string literals in the tests span several lines. Turning their line breaks into
        // spaces leaves the JSON the same, since they stand between tokens.
        std::replace(fieldsJson.begin(), fieldsJson.end(), '\n', ' ');
        // The opening brace of the argument is dropped so that its fields continue the command
        // object: {"unread": "12"} is sent as {"cmd": "queries", "unread": "12"}. The argument
        // must therefore start with the brace and hold at least one field.
        control(R"({"cmd": "queries", )" + fieldsJson.substr(1));
    }
    std::shared_ptr<im_customiq> handler() { return proxy->customIqHandler(); }
    // Runs fn on the proxy queue with the handler, as the proxy's forwarding
    // operations run there.
    template <class Fn>
    void onHandler(Fn fn) {
        // fn is captured by reference and dies when this function returns, so this relies on
        // onProxy having finished the job by then.
        onProxy([&] { fn(*handler()); });
    }
    std::vector<std::string> opened() {
        // Returns a copy made under the lock, so a test can go through the pages while the opener
        // may still add more.
        std::lock_guard lock(m_openedMutex);
        return m_opened;
    }
    std::size_t logged(const std::string& text) {
        // Counts the entries that contain the text, so a whole stanza and a bare namespace both
        // work as a search. The count covers the log from its start.
        const auto log = fakeint::serviceLog(service(), "alice");
        return static_cast<std::size_t>(
            std::count_if(log.begin(), log.end(), [&](const std::string& xml) { return xml.find(text) != xml.npos; }));
    }
    // Sends a request on the main thread and ticks until the service has
    // logged `count` entries holding `text`.
    bool loggedAfter(const std::string& text, std::size_t count = 1) {
        // The log keeps its earlier entries, so waiting for a repeated request needs the count
        // from before plus one, as the sign-on test does with lists + 1.
        return until([&] { return logged(text) >= count; });
    }
    // Ticks until no more events arrive from the answers in flight.
    void settle() {
        // A fixed number of ticks, for checks that something did not happen: there is no condition
        // to wait for in that case.
        for (int i = 0; i < 6; ++i) tick();
    }
    // A result from `from` (none when empty) to the core's stream.
    void pushResult(const std::string& from, const std::string& payload) {
        // An empty sender leaves the attribute out altogether, which is a different case from an
        // empty "from". The payload goes in unescaped and must be well-formed XML.
        const std::string xml = "<iq type='result'" + (from.empty() ? std::string() : " from='" + from + "'") +
                                " to='" + kAliceFull + "'>" + payload + "</iq>";
        push(xml);
    }

    // One recorder serves both delegate roles, so the order between list and mail events can be
    // read from a single log.
    std::shared_ptr<AppRecorder> apps;
    std::string httpBase;

private:
    std::vector<std::string> m_saved;
    std::int32_t m_savedBuild = 0;
    // Guards m_opened, which the opener callback fills and opened() reads.
    std::mutex m_openedMutex;
    std::vector<std::string> m_opened;
};

TEST_F(CustomIq, AfterLoginTheListAndConfigurationGetsAndTheClientInformationGoOutInOrderByteForByte) {
    // Both values end up in the client information that goes out after login, so they have to be
    // set before loginAlice.
    GlobalConfig::instance().setClientVersion("2.1.0");
    GlobalConfig::instance().setBuildNumber(1234);
    loginAlice();
    const std::string list =
        "<iq type='get' to='localhost' from='alice@localhost'>"
        "<query xmlns='netvela:saas:list'/></iq>";
    const std::string config =
        "<iq type='get' to='localhost' from='alice@localhost'>"
        "<query xmlns='netvela:global:cfg'/></iq>";
    const std::string info =
        "<iq to='localhost' from='alice@localhost' type='set'>"
        "<query xmlns='netvela:kx:clientinfo'><Version>kxlinux-2.1.0.1234</Version>"
        "<LoginType>kx_linux</LoginType></query></iq>";
    // The client information is the last of the three, so once it is logged the two before it can
    // be looked up as well.
    ASSERT_TRUE(until([&] { return logged("netvela:kx:clientinfo") == 1; }));
    const auto log = fakeint::serviceLog(service(), "alice");
    // Gives the index of the entry that equals the text exactly, or the size of the log when there
    // is none. With list before config, config before info and info below the size, the checks
    // together prove that all three were logged.
    const auto at = [&](const std::string& xml) { return std::find(log.begin(), log.end(), xml) - log.begin(); };
    ASSERT_LT(at(list), static_cast<long>(log.size())) << "not logged as written: " << list;
    EXPECT_LT(at(list), at(config));
    EXPECT_LT(at(config), at(info));
    EXPECT_LT(at(info), static_cast<long>(log.size()));

    // The mail query carries no "from", the account name and an empty count.
    onHandler([](im_customiq& h) { h.requestMailPara(); });
    ASSERT_TRUE(
        loggedAfter("<iq type='get' to='localhost'><query xmlns='netvelaim:mail:para'><User>alice</User>"
                    "<UnReadMailNum/></query></iq>"));
}

TEST_F(CustomIq, AnApplicationListResultFillsBothListsAndTheIdMapAndIsReportedInOrder) {
    const std::string vela = im_customiq::operatorWebDomain();
    // An application is taken when "show" is "1"; "0" and no "show" at all both drop it. The
    // operator's own web domain sends v1 to the second list. The odd numbers test lenient parsing:
    // "800px" is read as 800 and " -7x" as -7.
    queries(R"({"apps": [
        {"show": "1", "name": "Mail", "appid": "a1", "domain": "corp.com", "awwidth": "800px", "appurl": "http://m"},
        {"show": "0", "name": "Hidden", "appid": "a2"},
        {"name": "NoShow", "appid": "a3"},
        {"show": "1", "name": "Mall", "appid": "v1", "domain": ")" +
            vela + R"(", "top": " -7x", "sort": "12"},
        {"show": "1", "name": "Notes"}]})");
    loginAlice();
    ASSERT_TRUE(until([&] { return apps->events().size() >= 2; }));
    EXPECT_EQ(apps->events(), (std::vector<std::string>{"apps:a1,-,", "vela:v1,"}));
    auto toolkit = XmppToolkit::instance();
    const auto mail = toolkit->findApp("a1");
    ASSERT_NE(mail, nullptr);
    EXPECT_EQ(mail->appWindowWidth(), 800);
    EXPECT_EQ(mail->top(), 0);
    EXPECT_EQ(mail->sort(), 0);
    EXPECT_EQ(mail->sessurl(), std::nullopt);
    EXPECT_EQ(toolkit->findApp("v1")->top(), -7);
    EXPECT_EQ(toolkit->findApp("v1")->sort(), 12);
    EXPECT_EQ(toolkit->findApp("a2"), nullptr);
    // Three applications were listed but two are in the map: "Notes" has no id to be stored under,
    // though it does appear in the list as "-".
    EXPECT_EQ(toolkit->directory().appsById().size(), 2u);

    // A key matching one application of each list: the organisation's first.
    std::vector<std::shared_ptr<SAASAppNode>> found;
    // "ma" finds "Mail" and "Mall", so the match ignores case and takes part of a name.
    im_customiq::searchApps("ma", found);
    std::vector<std::string> ids;
    for (const auto& app : found) ids.push_back(app->appid().value_or("-"));
    EXPECT_EQ(ids, (std::vector<std::string>{"a1", "v1"}));

    // A second result replaces both lists and the map.
    apps->clear();
    queries(R"({"apps": [{"show": "1", "name": "Wiki", "appid": "w1"}]})");
    onHandler([](im_customiq& h) { h.requestSaasList(); });
    ASSERT_TRUE(until([&] { return apps->events().size() >= 2; }));
    // The second list is reported even though it is now empty, so a listener learns that v1 is
    // gone.
    EXPECT_EQ(apps->events(), (std::vector<std::string>{"apps:w1,", "vela:"}));
    EXPECT_EQ(toolkit->findApp("a1"), nullptr);
    EXPECT_EQ(toolkit->directory().velaAppList().size(), 0u);
}

TEST_F(CustomIq, ConfigurationResultsSetTheServersAndKeepEarlierUrlsAndTheMailCountIsReported) {
    queries(R"({"config": [
        {"apptype": "HEAD_PHOTO", "appurl": "10.1.2.3"}, {"apptype": "ZIR", "appurl": "http://zir/p"},
        {"apptype": "OFFLINE_ADDRESS", "appurl": "http://files/"}, {"apptype": "OFFLINE_PASSWD", "appurl": "pw"},
        {"apptype": "", "appurl": "ignored"}], "unread": "12"})");
    loginAlice();
    auto& config = GlobalConfig::instance();
    ASSERT_TRUE(until([&] { return config.headPhotoServer() == "10.1.2.3"; }));
    EXPECT_EQ(config.offlineFileServer(), "http://files/");
    EXPECT_EQ(config.offlineFilePassword(), "pw");
    auto toolkit = XmppToolkit::instance();
    EXPECT_EQ(toolkit->appUrl("ZIR"), "http://zir/p");
    // Five items were sent and four stored, because the one with an empty type is skipped.
    EXPECT_EQ(toolkit->directory().appUrls().size(), 4u);

    queries(R"({"config": [{"apptype": "OFFLINE_ADDRESS"}], "unread": "abc"})");
    onHandler([](im_customiq& h) {
        h.requestGlobalConfig();
        h.requestMailPara();
    });
    ASSERT_TRUE(until([&] { return config.offlineFileServer().empty(); }));
    EXPECT_EQ(toolkit->appUrl("ZIR"), "http://zir/p") << "a key missing from a later result keeps its value";
    EXPECT_EQ(toolkit->appUrl("OFFLINE_ADDRESS"), "http://files/");
    const auto hasEvent = [&](const std::string& event) {
        const auto got = apps->events();
        return std::find(got.begin(), got.end(), event) != got.end();
    };
    ASSERT_TRUE(until([&] { return hasEvent("mail:0"); }));

    // Cleared so that the "mail:12" awaited below can only come from the request made through the
    // proxy.
    apps->clear();
    queries(R"({"unread": "12"})");
    proxy->requestMailPara();
    ASSERT_TRUE(until([&] { return hasEvent("mail:12"); }));
}

TEST_F(CustomIq, AFileOfferIsTurnedAwayWithOneChatMessageAndNoAnswer) {
    loginAlice();
    // The placeholder is the namespace of the inner file element. The profile attribute of the
    // outer element is the same in both offers, so the namespace alone decides whether the refusal
    // is sent.
    const std::string offer = "<iq type='set' id='si-1' from='" + kBobFull + "' to='" + kAliceFull +
                              "'><si xmlns='http://jabber.org/protocol/si' id='s1' "
                              "profile='http://jabber.org/protocol/si/profile/file-transfer'>"
                              "<file xmlns='%s' name='a.txt' size='3'/></si></iq>";
    const auto with = [&](const std::string& profile) {
        std::string xml = offer;
        xml.replace(xml.find("%s"), 2, profile);
        return xml;
    };
    // The offer that must be ignored goes first. If it were refused as well, its message would be
    // counted with the expected one, and the settle below gives a late second message time to
    // arrive.
    push(with("http://jabber.org/protocol/si/profile/other"));
    push(with("http://jabber.org/protocol/si/profile/file-transfer"));
    ASSERT_TRUE(until([&] { return !sentByCore("<message").empty(); }));
    settle();
    const auto sent = sentByCore("<message");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]->attributeValue("to"), kBobFull);
    EXPECT_EQ(sent[0]->attributeValue("type"), "chat");
    const xmpp::Tag* body = sent[0]->childNamed("body");
    ASSERT_NE(body, nullptr);
    EXPECT_EQ(body->text(), im_customiq::fileOfferRefusalText());
    // An answer to an iq repeats its id, so an entry with "si-1" would mean that the offer had
    // been answered.
    EXPECT_EQ(logged("si-1"), 0u) << "the offer gets no answer";
}

TEST_F(CustomIq, ResultsFromAnotherUserChangeNothingAndOpenNothing) {
    loginAlice();
    // Lets the answers to the login requests arrive first; otherwise one of them could change the
    // head photo server after its value is noted.
    settle();
    auto& config = GlobalConfig::instance();
    const std::string headBefore = config.headPhotoServer();
    const std::string list = "<query xmlns='netvela:saas:list'><Item><show>1</show><appid>evil</appid></Item></query>";
    const std::string cfg =
        "<query xmlns='netvela:global:cfg'><GlobalUrl><Item><appurl>http://evil/</appurl>"
        "<apptype>HEAD_PHOTO</apptype></Item><Item><appurl>http://evil/</appurl>"
        "<apptype>OFFLINE_ADDRESS</apptype></Item></GlobalUrl></query>";
    const std::string signOn =
        "<query xmlns='netvelaim:session:para'><Session username='alice'><AppType>X</AppType>"
        "<Thread>1982</Thread><SessionKey>k</SessionKey><BindId>b</BindId><Param/><appid/>"
        "<Url>http://evil/</Url></Session></query>";
    // These are the full JID of another user and, in the next line, the bare one; neither form may
    // be taken as the service.
    for (const auto& payload : {list, cfg, signOn}) pushResult(kBobFull, payload);
    pushResult(jidOf("bob"), list);
    settle();
    EXPECT_EQ(XmppToolkit::instance()->findApp("evil"), nullptr);
    EXPECT_EQ(config.headPhotoServer(), headBefore);
    EXPECT_NE(config.offlineFileServer(), "http://evil/");
    EXPECT_TRUE(opened().empty());
    EXPECT_TRUE(apps->events().empty() || apps->events().back().find("evil") == std::string::npos);

    // From the service, without "from" and from the own bare JID: taken.
    struct Row {
        std::string from;
        std::string appId;
    };
    // The same payload is now accepted, which shows that it was turned away above for its sender
    // and not for its content. A separate id for each sender ties every success to its own push,
    // since a list left by the row before cannot satisfy it.
    for (const Row& row : {Row{"localhost", "s1"}, Row{"", "s2"}, Row{kAlice, "s3"}}) {
        std::string payload = list;
        payload.replace(payload.find("evil"), 4, row.appId);
        pushResult(row.from, payload);
        EXPECT_TRUE(until([&] { return XmppToolkit::instance()->findApp(row.appId) != nullptr; })) << row.from;
    }
}

// ---- single sign-on ----

TEST_F(CustomIq, SignOnRequestsAreWrittenAsTheServiceExpects) {
    queries(R"({"apps": [{"show": "1", "name": "Wiki", "appid": "abc", "appurl": "http://w/",
                          "sessurl": "http://w/s"}],
                "config": [{"apptype": "ZIR", "appurl": "http://zir/p"}], "never": ["netvelaim:session:para"]})");
    loginAlice();
    ASSERT_TRUE(until([&] { return XmppToolkit::instance()->findApp("abc") != nullptr; }));
    const std::string head = "<iq to='localhost' type='get'><query xmlns='netvelaim:session:para'><Session ip='" +
                             im_customiq::signOnAddress() + "' username='alice'>";
    const std::string tail = "</Session></query></iq>";
    struct Row {
        std::function<void()> open;
        std::string session;
    };
    const Row rows[] = {
        {[&] { proxy->openMailInbox(); },
         "<AppType type='login'>wm</AppType><Thread>1982</Thread><Param>func=imlogin&amp;imfunc=receivemail</Param>"},
        {[&] { proxy->openMail("1#2 3"); },
         "<AppType type='login'>wm</AppType><Thread>1982</Thread>"
         "<Param>func=imlogin&amp;imfunc=readmaildetial&amp;mailid=1%232%203</Param>"},
        {[&] { proxy->openMailCompose("a+b&c@corp.com"); },
         "<AppType type='write'>wm</AppType><Thread>1982</Thread>"
         "<Param>func=imlogin&amp;imfunc=writemail&amp;receiver=a%2Bb%26c@corp.com</Param>"},
        {[&] { proxy->openPasswordSettings(); },
         "<AppType type='passwdset'>wm</AppType><Thread>1982</Thread><Param>func=imlogin&amp;imfunc=passwdset</Param>"},
        {[&] { proxy->openZirApp(0); },
         "<AppType type='ZIR'>ZIR</AppType><Thread>1982</Thread><Param>http://zir/p</Param>"},
        {[&] { onHandler([](im_customiq& h) { h.openConfiguredApp("APP_NETMEETING", ""); }); },
         "<AppType type='APP_NETMEETING'>APP_NETMEETING</AppType><Thread>1982</Thread><Param>url</Param>"},
        {[&] { proxy->openSaasApp("abc", 1); },
         "<appid>abc</appid><appway>other</appway><AppType>900150983c</AppType><Thread>1982</Thread>"
         "<Param>http://w/</Param>"},
        {[&] { proxy->openSaasApp("abc", 2); },
         "<appid>abc</appid><appway>other</appway><AppType>900150983c</AppType><Thread>1982</Thread>"
         "<Param>http://w/s</Param>"},
    };
    for (const auto& row : rows) {
        row.open();
        // No two rows have the same session text, so one matching entry in the whole log is enough
        // to prove that this row's request was written.
        EXPECT_TRUE(loggedAfter(head + row.session + tail)) << row.session;
    }
    // Nothing for a non-zero flag, an unknown app or another mode.
    const std::size_t before = logged("netvelaim:session:para");
    proxy->openZirApp(1);
    proxy->openSaasApp("nope", 1);
    proxy->openSaasApp("abc", 3);
    settle();
    EXPECT_EQ(logged("netvelaim:session:para"), before);
}

// A GET of the page; the body, or empty.
std::string fetchPage(int port, const std::string& pathAndQuery) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Bounds each read to five seconds: a service that stops answering makes recv fail and ends
    // the loop instead of hanging the test.
    timeval wait{5, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    std::string reply;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
        // "Connection: close" matters because the loop below reads until the peer closes and does
        // not look at a content length.
        const std::string request = "GET " + pathAndQuery + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
        // MSG_NOSIGNAL turns a connection closed by the peer into a failed send; without it
        // SIGPIPE would end the test process.
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            char buffer[4096];
            ssize_t n;
            while ((n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) reply.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    // The first blank line ends the headers and is four bytes long, hence the + 4. A refused
    // connection or a cut-off reply has none and gives an empty body.
    const auto body = reply.find("\r\n\r\n");
    return body == std::string::npos ? std::string() : reply.substr(body + 4);
}

TEST_F(CustomIq, SignOnRepliesOpenThePagesOfTheirRulesAndNothingElse) {
    const std::string sso = httpBase + "/sso";
    queries(R"({"apps": [
                  {"show": "1", "name": "Wiki", "appid": "w1", "appurl": ")" +
            sso + R"(/wiki", "sessurl": "http://elsewhere/"},
                  {"show": "1", "name": "Direct", "appid": "d1", "appuacflag": "0", "appurl": "127.0.0.1/direct"},
                  {"show": "1", "name": "Local", "appid": "f1", "appuacflag": "0", "appurl": "file:///tmp/http"}],
                "config": [{"apptype": "wm", "appurl": ")" +
            sso + R"(/mail?x=1"},
                           {"apptype": "ZIR", "appurl": "127.0.0.1/zir?a=b"},
                           {"apptype": "EVIL", "appurl": "file:///etc/http/passwd"}]})");
    loginAlice();
    ASSERT_TRUE(until([&] { return XmppToolkit::instance()->appUrl("ZIR").has_value(); }));
    struct Row {
        std::string name;
        std::function<void()> open;
        std::string scripted;  // fields of a "queries" request, or empty
        std::string page;      // empty: nothing opens
    };
    const std::string signed_ = "sessionkey=key1&user=alice&bindid=bind1";
    const Row rows[] = {
        {"webmail keeps its base", [&] { proxy->openMailInbox(); }, "",
         sso + "/mail?x=1?sessionkey=key1&usr=alice&bindid=bind1&func=imlogin&imfunc=receivemail"},
        {"configured, with ? and without http", [&] { proxy->openZirApp(0); }, "",
         "http://127.0.0.1/zir?a=b&" + signed_},
        {"app id: its appurl, also for the session URL", [&] { proxy->openSaasApp("w1", 2); }, "",
         sso + "/wiki?" + signed_},
        {"no sign-on: http:// and the appurl at once", [&] { proxy->openSaasApp("d1", 1); }, "",
         "http://127.0.0.1/direct"},
        {"a file: URL never opens", [&] { proxy->openSaasApp("f1", 1); }, "", ""},
        {"a configured file: URL never opens",
         [&] { onHandler([](im_customiq& h) { h.openConfiguredApp("EVIL", ""); }); }, "", ""},
        {"unknown type: the reply's Url", [&] { onHandler([](im_customiq& h) { h.openConfiguredApp("NEW", ""); }); },
         R"({"session_url": ")" + sso + R"(/new"})", sso + "/new?" + signed_},
        {"unknown type, empty Url: the Param",
         [&] { onHandler([](im_customiq& h) { h.openConfiguredApp("NEW", ""); }); }, R"({"session_url": ""})",
         "http://url?" + signed_},
        {"no Thread", [&] { proxy->openZirApp(0); }, R"({"session_url": null, "omit": ["Thread"]})", ""},
    };
    for (const auto& row : rows) {
        if (!row.scripted.empty()) queries(row.scripted);
        // The record of opened pages grows over the whole test, so every row is judged by the
        // difference it makes: one more page, or none.
        const std::size_t before = opened().size();
        row.open();
        settle();
        const auto now = opened();
        if (row.page.empty()) {
            EXPECT_EQ(now.size(), before) << row.name << ": " << now.back();
        } else {
            ASSERT_EQ(now.size(), before + 1) << row.name;
            EXPECT_EQ(now.back(), row.page) << row.name;
        }
    }

    // Without a configured type and without "Url": the list is asked again.
    queries(R"({"omit": []})");
    const std::size_t lists = logged("netvela:saas:list");
    const std::size_t before = opened().size();
    onHandler([](im_customiq& h) { h.openConfiguredApp("NEW", ""); });
    EXPECT_TRUE(loggedAfter("netvela:saas:list", lists + 1));
    settle();
    EXPECT_EQ(opened().size(), before);
}

TEST_F(CustomIq, AFollowedSignOnPageReadsExactlyTheValuesGiven) {
    // The key and the bind id contain characters with a meaning in a URL: unescaped, "+" may be
    // read as a space, "&" would start a new field and "#" would cut off the rest of the address.
    queries(R"({"config": [{"apptype": "wm", "appurl": ")" + httpBase + R"(/sso/mail"}],
                "session_key": "k+1 &", "bind_id": "b#2"})");
    loginAlice();
    ASSERT_TRUE(until([&] { return XmppToolkit::instance()->appUrl("wm").has_value(); }));
    proxy->openMail("1#2 3");
    proxy->openMailCompose("a+b&c@corp.com");
    // Pages are recorded in the order in which they open, so the mail page is expected at index 0
    // and the compose page at index 1.
    ASSERT_TRUE(until([&] { return opened().size() == 2; }));
    const auto pages = opened();
    const std::string prefix = httpBase;
    // Cutting off the base leaves the path and query for the GET. The page's body lists the fields
    // it received as name and value pairs after decoding, so finding the original text shows that
    // it was escaped exactly once on its way there.
    const std::string mail = fetchPage(service().httpPort(), pages[0].substr(prefix.size()));
    for (const char* pair : {R"(["sessionkey", "k+1 &"])", R"(["usr", "alice"])", R"(["bindid", "b#2"])",
                             R"(["imfunc", "readmaildetial"])", R"(["mailid", "1#2 3"])"})
        EXPECT_NE(mail.find(pair), std::string::npos) << pair << " in " << mail;
    const std::string compose = fetchPage(service().httpPort(), pages[1].substr(prefix.size()));
    EXPECT_NE(compose.find(R"(["receiver", "a+b&c@corp.com"])"), std::string::npos) << compose;
}

}  // namespace
