#include "tests/xmpp/loginharness.h"

#include <gtest/gtest.h>

using namespace xmpptest;

namespace {

std::string bindRefusal(const std::string& conditions) {
    return "<iq type='error' id='bind'><bind xmlns='urn:ietf:params:xml:ns:xmpp-bind'/><error>" + conditions +
           "</error></iq>";
}

std::string offline(const std::string& condition) {
    return "<iq type='set' id='off1'><query xmlns='urn:x:offline'><offline><condition>" + condition +
           "</condition></offline></query></iq>";
}

}  // namespace

// Every refusal ends the login with its code; a listener told about the
// disconnection already reads the recorded AuthError.
TEST(LoginRefusals, EachRefusalEndsTheLoginWithItsCodes) {
    struct Case {
        std::string xml;
        int reason;
        int authError;  // as read inside onDisconnect
        const char* logLine;
    } cases[] = {
        {bindRefusal("<not-allowed/>"), xmpp::ConnClientNotAllowed, xmpp::AuthClientNotAllowed, "KX not allowed"},
        {bindRefusal("<item-not-found/>"), xmpp::ConnUserNotFound, 0, "User not found"},
        {bindRefusal("<ip-limit/>"), xmpp::ConnIpLimit, xmpp::AuthIpLimit, "IP bind failed!"},
        {bindRefusal("<del-domain/>"), xmpp::ConnDomainDeleted, 0, "Region Delete"},
        {bindRefusal("<forbidden/>"), xmpp::ConnForbidden, 0, "forbidden"},
        // Both: the first test decides the code, the service's rule the value.
        {bindRefusal("<ip-limit/><not-allowed/>"), xmpp::ConnClientNotAllowed, xmpp::AuthClientNotAllowed,
         "IP bind failed!"},
        {bindRefusal("<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/><ip-limit/>"), xmpp::ConnIpLimit,
         xmpp::AuthIpLimit, "forbidden"},
        {"<error><anything/></error>", xmpp::ConnParseError, 0, "error 404 item-not-found!"},
        {"<error/>", xmpp::ConnParseError, 0, "error 404 item-not-found!"},
        {offline("1"), xmpp::ConnForbidden, xmpp::AuthOffline1, "MA forbid"},
        {offline("2"), xmpp::ConnOffline2, xmpp::AuthOffline2, "MA modify the code"},
        {offline("3"), xmpp::ConnOffline3, 0, "MA Admin Delete"},
        {offline("4"), xmpp::ConnDomainDeleted, 0, "Region forbid KX"},
        {"<message from='" + kDomain +
             "'><query><offline><condition>1</condition></offline>"
             "</query></message>",
         xmpp::ConnForbidden, xmpp::AuthOffline1, "MA forbid"},
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/></failure>",
         xmpp::ConnAuthenticationFailed, xmpp::SaslNotAuthorized, "SASL authentication failed!"},
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><not-authorized/><aborted/></failure>",
         xmpp::ConnAuthenticationFailed, xmpp::SaslAborted, "SASL authentication failed!"},
        // A failure for now: the server asks for a later attempt.
        {"<failure xmlns='urn:ietf:params:xml:ns:xmpp-sasl'><temporary-auth-failure/></failure>", xmpp::ConnTryLater,
         xmpp::SaslTemporaryAuthFailure, "SASL authentication failed!"},
        // An iq error in place of the SASL success, as the legacy login's
        // refusals read.
        {"<iq type='error'><error code='401' type='auth'>"
         "<not-authorized xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         xmpp::ConnAuthenticationFailed, xmpp::NonSaslNotAuthorized, "sign-in refused with an iq error"},
        {"<iq type='error' id='x1'><error code='403' type='auth'>"
         "<forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         xmpp::ConnAuthenticationFailed, 0, "sign-in refused with an iq error"},
        // Of type "wait": the server asks for a later attempt.
        {"<iq type='error' id='x1'><error code='503' type='wait'>"
         "<service-unavailable xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>",
         xmpp::ConnTryLater, 0, "the server asks for a later sign-in"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        LoginHarness h;
        h.connect();
        h.serve(serverHeader() + features(mechanisms({"DIGEST-MD5"})));
        testing::internal::CaptureStdout();
        h.serve(c.xml);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(h.recorder.disconnects, std::vector<int>{c.reason});
        EXPECT_EQ(h.recorder.authErrorsSeen, std::vector<int>{c.authError});
        EXPECT_EQ(h.client.authError(), c.authError);
        EXPECT_TRUE(h.logs.hasLine(xmpp::LogError, xmpp::AreaClient, c.logLine));
        EXPECT_EQ(h.recorder.connects, 0);
        if (c.reason == xmpp::ConnParseError) {
            EXPECT_NE(out.find("error 404 item-not-found, code 108!\n"), std::string::npos);
        }
    }
}

TEST(LoginRefusals, BothServiceChildrenLogBothLinesButReportOneCode) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.serve(bindRefusal("<not-allowed/><ip-limit/><del-domain/>"));
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnClientNotAllowed});
    EXPECT_TRUE(h.logs.hasLine(xmpp::LogError, xmpp::AreaClient, "KX not allowed"));
    EXPECT_TRUE(h.logs.hasLine(xmpp::LogError, xmpp::AreaClient, "IP bind failed!"));
    EXPECT_TRUE(h.logs.hasLine(xmpp::LogError, xmpp::AreaClient, "Region Delete"));
    EXPECT_EQ(h.client.authError(), xmpp::AuthClientNotAllowed);
}

// Elements the refusal steps take without effect.
TEST(LoginRefusals, UnknownConditionsAreConsumedAndTheLoginWaits) {
    const std::string elements[] = {
        offline(" 1"),
        offline("01"),
        offline(""),
        "<iq type='set' id='off2'><query><offline/></query></iq>",
        // The standard bind error inside the service's refusal step.
        bindRefusal("<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"),
        // Once authenticated, an iq error answers some request: no refusal.
        "<iq type='error' id='x1'><error type='auth'><forbidden xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/>"
        "</error></iq>",
    };
    for (const std::string& xml : elements) {
        SCOPED_TRACE(xml);
        LoginHarness h;
        h.loginPlain(kBindFeature);
        h.take();
        h.serve(xml);
        EXPECT_TRUE(h.recorder.disconnects.empty());
        EXPECT_TRUE(h.recorder.bindErrors.empty());
        EXPECT_EQ(h.client.authError(), xmpp::AuthErrorUndefined);
        // Consumed: no error reply from the stanza dispatch.
        EXPECT_TRUE(h.take().empty());
    }
}

TEST(LoginRefusals, BindConflictWithoutBindChildIsAStandardBindError) {
    LoginHarness h;
    h.loginPlain(kBindFeature);
    h.serve(
        "<iq type='error' id='bind'><error type='cancel'>"
        "<conflict xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    EXPECT_EQ(h.recorder.bindErrors, std::vector<int>{xmpp::RbErrorConflict});
    EXPECT_EQ(h.recorder.disconnects, std::vector<int>{xmpp::ConnBindRefused});
}

TEST(AccountAttributes, SuccessReportsTheAttributesTheServiceSent) {
    struct Case {
        std::string attributes;
        std::vector<std::string> reported;
    } cases[] = {
        {" realname='Alice L'", {"realname Alice L"}},
        {" realname='Alice L' ctype='3'", {"account Alice L||3"}},
        {" realname='Alice L' cid='77'", {"account Alice L|77|"}},
        {" cid='77' ctype='3'", {}},
        {"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attributes);
        LoginHarness h;
        h.loginPlain(kBindFeature, c.attributes);
        std::vector<std::string> reported;
        for (const std::string& line : h.recorder.log)
            if (line.rfind("realname ", 0) == 0 || line.rfind("account ", 0) == 0) reported.push_back(line);
        EXPECT_EQ(reported, c.reported);
        EXPECT_TRUE(h.client.authed());
    }
}
