/*
 * Checks account registration: the XML of the requests, the guard that holds some of them back
 * until the stream is authenticated, and the sorting of replies into listener calls. The fixture's
 * object addresses a fixed target, while one test builds others without target or stream. Replies
 * are sent with predicted ids, so a request that is held back must not use one up. The last test
 * is separate from the stream and covers a log switch that depends on a file in a folder.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "tests/support/temphome.h"
#include "xmpp/extensions/registration.h"
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/xml/oob.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

class RecordingRegistrationListener : public RegistrationListener {
public:
    void onFields(const JID& from, int fields, const std::string& instructions) override {
        calls.push_back("fields:" + from.full() + ":" + std::to_string(fields) + ":" + instructions);
    }
    void onAlreadyRegistered(const JID& from) override { calls.push_back("registered:" + from.full()); }
    void onResult(const JID& from, RegistrationOutcome outcome) override {
        calls.push_back("result:" + from.full() + ":" + std::to_string(outcome));
    }
    // Keeps the number of fields and not the form, so nothing here refers to the form after the
    // call.
    void onForm(const JID& from, const DataForm& form) override {
        calls.push_back("form:" + from.full() + ":" + std::to_string(form.fieldList().size()));
    }
    void onOutOfBandData(const JID& from, const OOB& oob) override {
        calls.push_back("oob:" + from.full() + ":" + oob.url());
    }
    std::vector<std::string> calls;
};

class RegistrationTest : public ExtensionTest {
protected:
    void SetUp() override {
        ExtensionTest::SetUp();
        registration.setListener(&listener);
    }
    Registration registration{&client, JID("reg@example.org/x")};
    RecordingRegistrationListener listener;
};

TEST_F(RegistrationTest, RequestsAreWrittenAsGivenAndGuardedByTheStreamState) {
    EXPECT_EQ(written([&] { registration.requestFields(); }),
              "<iq to='reg@example.org/x' type='get' id='alice1'><query xmlns='jabber:iq:register'/></iq>");
    // The mask, not the content, selects what is sent. The nick is filled in but not in the mask,
    // so it is left out; the email is in the mask but empty, so it is written as an empty element.
    AccountFieldValues values;
    values.username = "carol";
    values.password = "pw";
    values.nick = "not sent";
    values.email = "";
    EXPECT_EQ(written([&] {
                  registration.submitFields(AccountFieldUsername | AccountFieldPassword | AccountFieldEmail, values);
              }),
              "<iq to='reg@example.org/x' id='alice2' type='set'><query xmlns='jabber:iq:register'>"
              "<username>carol</username><password>pw</password><email/></query></iq>");
    DataForm form(FormTypeSubmit);
    form.appendField(new DataFormField("username", "carol"));
    EXPECT_EQ(written([&] { registration.submitForm(form); }),
              "<iq to='reg@example.org/x' id='alice3' type='set'><query xmlns='jabber:iq:register'>"
              "<x xmlns='jabber:x:data' type='submit'><field type='text-single' var='username'><value>carol</value>"
              "</field></x></query></iq>");
    // Not authenticated yet: removal and password change send nothing.
    EXPECT_EQ(written([&] {
                  registration.deleteAccount();
                  registration.changePassword("alice", "new");
              }),
              "");
    // From here both calls go out. The removal gets alice4, directly after the form's alice3,
    // which shows that the two held-back calls took no id. It is also the request that carries the
    // sender's full address.
    client.setAuthed(true);
    EXPECT_EQ(written([&] { registration.deleteAccount(); }),
              "<iq to='reg@example.org/x' type='set' id='alice4' from='alice@example.org/desk'>"
              "<query xmlns='jabber:iq:register'><remove/></query></iq>");
    EXPECT_EQ(written([&] { registration.changePassword("alice", "new"); }),
              "<iq to='reg@example.org/x' type='set' id='alice5'><query xmlns='jabber:iq:register'>"
              "<username>alice</username><password>new</password></query></iq>");
}

TEST_F(RegistrationTest, WithoutTargetOrStreamNothingNamesAServer) {
    // Without a target the request has no "to" attribute, which in XMPP leaves it to the user's
    // own server.
    Registration toServer(&client);
    EXPECT_EQ(written([&] { toServer.requestFields(); }),
              "<iq type='get' id='alice1'><query xmlns='jabber:iq:register'/></iq>");
    Registration streamless(nullptr);
    streamless.setListener(&listener);
    EXPECT_EQ(written([&] {
                  streamless.requestFields();
                  streamless.deleteAccount();
              }),
              "");
}

TEST_F(RegistrationTest, RepliesAreClassifiedByContextAndCondition) {
    struct Case {
        int request;  // 0 fields, 1 create, 2 remove, 3 password
        std::string reply;
        std::vector<std::string> calls;
    };
    const std::string f = "reg@example.org/x";
    const std::string e = "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'";
    // A registered element ends the reading: the username beside it is not reported. Otherwise one
    // reply can cause several calls, in the order form, out-of-band data, fields; username and
    // password together give the mask 5, and a query without fields still reports 0. An error is
    // read from its named condition, so conflict gives 2 despite the code 406, while a bare code
    // 400 gives 4. A reply without a query, or an error without an error element, gives no call.
    const std::vector<Case> cases = {
        {0, "type='result'><query xmlns='jabber:iq:register'><registered/><username/></query>", {"registered:" + f}},
        {0,
         "type='result'><query xmlns='jabber:iq:register'><username/><password/>"
         "<x xmlns='jabber:x:oob'><url>http://127.0.0.1/r</url></x>"
         "<x xmlns='jabber:x:data' type='form'><field var='a'/></x><instructions>Go</instructions></query>",
         {"form:" + f + ":1", "oob:" + f + ":http://127.0.0.1/r", "fields:" + f + ":5:Go"}},
        {0, "type='result'><query xmlns='jabber:iq:register'/>", {"fields:" + f + ":0:"}},
        {0, "type='result'>", {}},
        {1, "type='result'>", {"result:" + f + ":0"}},
        {2, "type='result'>", {"result:" + f + ":0"}},
        {3, "type='error'><error type='auth'><not-authorized " + e + "/></error>", {"result:" + f + ":3"}},
        {1, "type='error'><error code='400'/>", {"result:" + f + ":4"}},
        {1, "type='error'><error type='wait'><unexpected-request " + e + "/></error>", {"result:" + f + ":7"}},
        {1, "type='error'><error code='406' type='cancel'><conflict " + e + "/></error>", {"result:" + f + ":2"}},
        {1, "type='error'><error type='cancel'><not-allowed " + e + "/></error>", {"result:" + f + ":8"}},
        {1, "type='error'><error type='cancel'><item-not-found " + e + "/></error>", {"result:" + f + ":9"}},
        {1, "type='error'>", {}},
    };
    // Removal and password change send nothing before this. Their rows would then use no id, and
    // the ids predicted for the later rows would be wrong.
    client.setAuthed(true);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.reply);
        listener.calls.clear();
        conn->clearSent();
        switch (c.request) {
        case 0: registration.requestFields(); break;
        case 1: registration.submitFields(AccountFieldUsername, AccountFieldValues()); break;
        case 2: registration.deleteAccount(); break;
        default: registration.changePassword("alice", "x"); break;
        }
        // Holds because a pass sends exactly one request: the first row gets alice1, the third
        // alice3.
        const std::string id = "alice" + std::to_string(&c - &cases[0] + 1);
        receive("<iq from='" + f + "' id='" + id + "' " + c.reply + "</iq>");
        EXPECT_EQ(listener.calls, c.calls);
    }
}

TEST_F(RegistrationTest, IncomingRequestsAreRefusedAndNothingReachesALeftListener) {
    const std::string answer = exchange(
        "<iq from='x@example.org/y' id='in1' type='set'><query xmlns='jabber:iq:register'><remove/></query></iq>");
    EXPECT_NE(answer.find("type='error'"), std::string::npos) << answer;
    EXPECT_NE(answer.find("service-unavailable"), std::string::npos) << answer;
    // The request is sent while the listener is still attached, so the reply has a matching id and
    // finds nobody to tell.
    registration.requestFields();
    registration.clearListener();
    receive("<iq from='reg@example.org/x' id='alice1' type='result'><query xmlns='jabber:iq:register'/></iq>");
    EXPECT_TRUE(listener.calls.empty());
}

// The switch needs both a folder and the file in it: no folder, or a folder without the file,
// means off. The state is reached through free functions and is not tied to an object, so the test
// sets the folder back to empty at the end.
TEST(LogSwitch, OnWhenTheMarkerFileStandsInTheResourceFolder) {
    TempFolder folder("kx-logswitch");
    setLogSwitchFolder(std::string());
    EXPECT_FALSE(logSwitchOn());
    setLogSwitchFolder(folder.path());
    EXPECT_FALSE(logSwitchOn());
    // The file's presence is enough, its content is empty. The temporary stream closes at the end
    // of the statement, so the file exists before the next check.
    std::ofstream(folder.path() + "/kx.log.open") << "";
    EXPECT_TRUE(logSwitchOn());
    // Runs with the switch on and a null argument. There is no result to compare, so the check is
    // that the call returns.
    probeLogSwitch(nullptr);
    setLogSwitchFolder(std::string());
    EXPECT_FALSE(logSwitchOn());
}

}  // namespace
