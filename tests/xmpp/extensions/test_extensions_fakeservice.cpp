// What no real server offers, through the fake service's scripted answers:
// plain-field search and plain results, registration that points to an
// out-of-band address, and an ad-hoc command in two steps with notes.

#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/xmpp/extensions/extensionrecorders.h"
#include "tests/xmpp/extensions/pumpedclient.h"

#include "xmpp/extensions/adhoc.h"
#include "xmpp/extensions/registration.h"
#include "xmpp/extensions/search.h"
#include "xmpp/forms/dataformfield.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// Logs a real client in to a local fake service before each test. The tests first script the
// service's answers, then send requests and pump the client until the recorder has been called.
class ExtensionsFakeService : public ::testing::Test {
protected:
    // The order matters: the service must run before it takes the account, and the account must
    // exist before the login.
    void SetUp() override {
        ASSERT_TRUE(service.start());
        ASSERT_TRUE(service.controlOk(
            kxtest::JsonObject().add("cmd", "add_account").add("user", "alice").add("password", "secret").str()));
        client = std::make_unique<PumpedClient>(service.domain(), service.xmppPort(), "alice", "secret", "desk");
        ASSERT_TRUE(client->login());
    }
    // Scripts one answer for an IQ of this type and namespace. It is marked as usable once, so a
    // test scripts an answer for each request it sends.
    void canned(const std::string& ns, const std::string& type, const std::string& xml) {
        ASSERT_TRUE(service.controlOk(kxtest::JsonObject()
                                          .add("cmd", "canned")
                                          .add("ns", ns)
                                          .add("type", type)
                                          .add("xml", xml)
                                          .add("once", true)
                                          .str()));
    }
    // An empty prefix gives the service's own domain; 'search.' gives a subdomain of it.
    JID serviceJid(const std::string& prefix) {
        JID jid;
        jid.setServer(prefix + service.domain());
        return jid;
    }

    // Declared before the client and so destroyed after it: the client's destructor can still
    // disconnect from a running service.
    kxtest::FakeService service;
    std::unique_ptr<PumpedClient> client;
};

TEST_F(ExtensionsFakeService, PlainSearchFieldsAndPlainResults) {
    canned(
        "jabber:iq:search", "get",
        "<query xmlns='jabber:iq:search'><instructions>Fill in a field</instructions><first/><nick/><email/></query>");
    canned("jabber:iq:search", "set",
           "<query xmlns='jabber:iq:search'><item jid='bob@" + service.domain() +
               "'><first>Bob</first><nick>bobby</nick><email>bob@example.org</email></item><item><nick>anon</nick></"
               "item></query>");
    Search search(&client->client());
    ExtSearchRecorder rec;
    const JID directory = serviceJid("search.");
    search.requestFields(directory, &rec);
    ASSERT_TRUE(client->pump([&] { return !rec.calls.empty(); })) << rec.all();
    // 13 is 8 + 4 + 1, three bits for the three fields offered.
    EXPECT_EQ(rec.last(), "fields:13:Fill in a field");
    SearchRecord values;
    values.nick = "bob";
    // The pump below stops as soon as a call is recorded, so the old one must be cleared or it
    // would return before the reply.
    rec.calls.clear();
    search.searchWithValues(directory, SearchFieldNick, values, &rec);
    ASSERT_TRUE(client->pump([&] { return !rec.calls.empty(); })) << rec.all();
    // The second item has neither a jid nor an email, so these stay empty around the nick:
    // ',anon,'. Missing values do not drop the item.
    EXPECT_EQ(rec.last(), "results|bob@" + service.domain() + ",bobby,bob@example.org|,anon,");
}

TEST_F(ExtensionsFakeService, RegistrationPointsToAnOutOfBandAddress) {
    canned("jabber:iq:register", "get",
           "<query xmlns='jabber:iq:register'><instructions>Register on the web</instructions><username/><password/>"
           "<x xmlns='jabber:x:oob'><url>http://127.0.0.1/register</url><desc>Sign-up page</desc></x></query>");
    Registration registration(&client->client());
    ExtRegistrationRecorder rec;
    registration.setListener(&rec);
    registration.requestFields();
    // Waits for the fields call in particular. The same reply also causes an out-of-band call, and
    // waiting for just any call would not name the one that is needed.
    ASSERT_TRUE(client->pump([&] { return rec.has("fields:"); })) << rec.all();
    // The address is reported before the fields. 5 is 4 + 1, two bits for username and password.
    EXPECT_EQ(rec.calls,
              (std::vector<std::string>{"oob:http://127.0.0.1/register:Sign-up page", "fields:5:Register on the web"}));
}

TEST_F(ExtensionsFakeService, AdhocCommandInTwoStepsWithNotes) {
    const std::string c = "<command xmlns='http://jabber.org/protocol/commands' node='config' sessionid='s-1' ";
    // The newest script answers first: the second step is scripted before the first.
    canned("http://jabber.org/protocol/commands", "set", c + "status='completed'><note>Saved</note></command>");
    canned("http://jabber.org/protocol/commands", "set",
           c + "status='executing'><actions execute='next'><next/></actions><note type='warn'>Two steps</note>"
               "<x xmlns='jabber:x:data' type='form'><field var='mode'/></x></command>");
    Adhoc adhoc(&client->client());
    ExtAdhocRecorder rec;
    const JID remote = serviceJid("");
    // The first step has no session id yet; the service assigns one in its reply.
    adhoc.execute(remote, "config", &rec, "", nullptr, AdhocActionExecute);
    ASSERT_TRUE(client->pump([&] { return !rec.calls.empty(); })) << rec.all();
    // Status 0 is executing, 10 is execute (8) plus next (2), the default is next (2), and the
    // note type 1 is warn.
    EXPECT_EQ(rec.last(), "exec:config:0:10:2:Two steps:1");
    EXPECT_EQ(rec.sessionId, "s-1");
    EXPECT_EQ(rec.fields, 1u);
    DataForm filled(FormTypeSubmit);
    filled.appendField(new DataFormField("mode", "fast"));
    rec.calls.clear();
    // Passing the session id back ties this step to the first one. The cleared recorder makes the
    // pump wait for the second reply.
    adhoc.execute(remote, "config", &rec, rec.sessionId, &filled, AdhocActionNext);
    ASSERT_TRUE(client->pump([&] { return !rec.calls.empty(); })) << rec.all();
    // The completed reply lists no actions, so both action values fall back to 8, and its untyped
    // note counts as 0.
    EXPECT_EQ(rec.last(), "exec:config:1:8:8:Saved:0");
}

}  // namespace
