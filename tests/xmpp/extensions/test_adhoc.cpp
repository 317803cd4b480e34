/*
 * Exercises the ad-hoc command extension from both sides over the fixture's stream: as the host
 * that offers commands to a peer, and as the requester that lists and executes them remotely. Peer
 * stanzas go in as text through exchange() or receive(), outgoing ones are compared as text
 * through written(), and listener calls are flattened to strings. The request ids come from one
 * counter per stream (alice1, alice2 and so on), so the order and number of calls in a test decide
 * which id a scripted reply must carry. Adding a request to a test shifts the ids after it.
 */
#include "tests/xmpp/extensions/extensionfixture.h"

#include "xmpp/extensions/adhoc.h"
#include "xmpp/forms/dataform.h"
#include "xmpp/forms/dataformfield.h"
#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace xmpp;
using namespace xmpp::test;

namespace {

// A full JID, since replies are matched against the exact address the request went to.
const std::string kAdhocPeer = "bob@example.org/phone";
const std::string kCommandsNode = "http://jabber.org/protocol/commands";

// Flattens every callback into one line of text, so a single vector comparison checks the
// arguments, the number and the order of the calls at once.
class RecordingAdhocListener : public AdhocListener {
public:
    // The tag is put before each line, which tells two recorders apart when a test runs requests
    // in parallel.
    explicit RecordingAdhocListener(const std::string& tag = "") : m_tag(tag) {}
    void onSupport(const JID& remote, bool supported) override {
        add("support:" + remote.full() + ":" + (supported ? "1" : "0"));
    }
    // The map iterates in key order, so the line is sorted by node whatever order the reply had.
    void onCommandList(const JID& remote, const std::map<std::string, std::string>& commands) override {
        std::string line = "list:" + remote.full();
        for (const auto& [node, name] : commands) line += "|" + node + "=" + name;
        add(line);
    }
    void onError(const JID& remote, int error) override { add("error:" + remote.full() + ":" + std::to_string(error)); }
    // The fields run: sender, node, status, session id, number of form fields, allowed actions,
    // default action, note, note type. Enums are written as their numbers and the form as its
    // field count alone.
    void onExecutionResult(const JID& from, const std::string& node, AdhocStatus status, const std::string& sessionId,
                           const DataForm& form, int allowed, AdhocAction defaultAction, const std::string& note,
                           AdhocNoteType noteType) override {
        add("exec:" + from.full() + ":" + node + ":" + std::to_string(status) + ":" + sessionId + ":" +
            std::to_string(form.fieldList().size()) + ":" + std::to_string(allowed) + ":" +
            std::to_string(defaultAction) + ":" + note + ":" + std::to_string(noteType));
    }
    void add(const std::string& line) { calls.push_back(m_tag + line); }
    std::vector<std::string> calls;

private:
    std::string m_tag;
};

class RecordingCommand : public AdhocCommandListener {
public:
    // Keeps the IQ id as well, the value a command's owner needs to address its answer to the
    // request.
    void onCommand(const std::string& node, const Tag* command, const JID& from, const std::string& id) override {
        calls.push_back(node + ":" + command->attributeValue("action") + ":" + from.full() + ":" + id);
    }
    std::vector<std::string> calls;
};

// Adds an Adhoc on the fixture's client. It is held by pointer so that a test can destroy it while
// the stream lives on.
class AdhocTest : public ExtensionTest {
protected:
    // The base set-up runs first, so that the client is prepared before the extension attaches to
    // it.
    void SetUp() override {
        ExtensionTest::SetUp();
        adhoc = std::make_unique<Adhoc>(&client);
    }
    // An empty node leaves the attribute out altogether, which asks for the items of the client
    // itself instead of those of a node.
    std::string discoItems(const std::string& node) {
        return exchange("<iq from='" + kAdhocPeer +
                        "' id='d1' type='get'><query xmlns='http://jabber.org/protocol/disco#items'" +
                        (node.empty() ? "" : " node='" + node + "'") + "/></iq>");
    }
    std::unique_ptr<Adhoc> adhoc;
    RecordingAdhocListener listener;
};

TEST_F(AdhocTest, OfferedCommandsAreListedInNodeOrderAndRequestsReachTheirListener) {
    // The commands node is announced at the top level even before a command is registered.
    EXPECT_NE(
        discoItems("").find("<item jid='alice@example.org/desk' node='" + kCommandsNode + "' name='Ad-Hoc Commands'/>"),
        std::string::npos);
    // The node itself has no items yet, so the two levels are answered separately.
    EXPECT_EQ(discoItems(kCommandsNode).find("<item "), std::string::npos);
    RecordingCommand b, a, c;
    adhoc->registerCommand(&b, "b", "Bee");
    adhoc->registerCommand(&a, "a", "Ay");
    adhoc->registerCommand(&c, "c", "Sea");
    // Registering a node again replaces its name. The commands go in as b, a, c, a and are listed
    // as a, b, c, with 'Ay again' for a.
    adhoc->registerCommand(&a, "a", "Ay again");
    const std::string items = discoItems(kCommandsNode);
    EXPECT_NE(items.find("node='a' name='Ay again'/><item jid='alice@example.org/desk' node='b' name='Bee'/>"
                         "<item jid='alice@example.org/desk' node='c' name='Sea'/>"),
              std::string::npos)
        << items;
    // A command's own node answers with its registered name, while the commands node below answers
    // as the list with a fixed name.
    const std::string info =
        exchange("<iq from='" + kAdhocPeer +
                 "' id='d2' type='get'><query xmlns='http://jabber.org/protocol/disco#info' node='b'/></iq>");
    EXPECT_NE(info.find("category='automation' type='command-node' name='Bee'"), std::string::npos) << info;
    const std::string listInfo = exchange("<iq from='" + kAdhocPeer +
                                          "' id='d3' type='get'>"
                                          "<query xmlns='http://jabber.org/protocol/disco#info' node='" +
                                          kCommandsNode + "'/></iq>");
    EXPECT_NE(listInfo.find("type='command-list' name='Ad-Hoc Commands'"), std::string::npos) << listInfo;

    // An accepted request gets no automatic answer, hence the empty string: the listener receives
    // the id c1 and replying is left to it.
    EXPECT_EQ(exchange("<iq from='" + kAdhocPeer + "' id='c1' type='set'><command xmlns='" + kCommandsNode +
                       "' node='b' action='execute'/></iq>"),
              "");
    EXPECT_EQ(b.calls, std::vector<std::string>{"b:execute:" + kAdhocPeer + ":c1"});
    // Not a set, no node, an unknown or removed node: refused by the stream.
    adhoc->removeCommand("c");
    // Each request fails for one reason: b is registered but the type is get, the second has no
    // node, and c was removed just above.
    for (const std::string& request : {"type='get'><command xmlns='" + kCommandsNode + "' node='b'/>",
                                       "type='set'><command xmlns='" + kCommandsNode + "'/>",
                                       "type='set'><command xmlns='" + kCommandsNode + "' node='c'/>"}) {
        const std::string answer = exchange("<iq from='" + kAdhocPeer + "' id='c2' " + request + "</iq>");
        EXPECT_NE(answer.find("service-unavailable"), std::string::npos) << answer;
    }
    // The single call is the accepted one from before, so none of the refused requests reached b.
    EXPECT_EQ(b.calls.size(), 1u);
    EXPECT_TRUE(c.calls.empty());
    EXPECT_EQ(discoItems(kCommandsNode).find("node='c'"), std::string::npos);
    // The listeners are locals and the extension is a fixture member that outlives them, so they
    // are taken out before they go out of scope.
    adhoc->removeCommand("a");
    adhoc->removeCommand("b");
}

// Compares whole stanzas, so the attribute order and the running id are part of the expectation.
TEST_F(AdhocTest, ExecutionIsWrittenAsGivenAndBadArgumentsSendNothing) {
    const std::string cmd = "<command xmlns='" + kCommandsNode + "' node='n' action=";
    EXPECT_EQ(written([&] { adhoc->execute(JID(kAdhocPeer), "n", &listener, "s1", nullptr, AdhocActionNext); }),
              "<iq type='set' to='" + kAdhocPeer + "' id='alice1'>" + cmd + "'next' sessionid='s1'/></iq>");
    // 3 combines the bits of prev (1) and next (2) and is no single action, so it is written as
    // 'execute'. The empty session id leaves out the sessionid attribute.
    EXPECT_EQ(written([&] { adhoc->execute(JID(kAdhocPeer), "n", &listener, "", nullptr, AdhocAction(3)); }),
              "<iq type='set' to='" + kAdhocPeer + "' id='alice2'>" + cmd + "'execute'/></iq>");
    DataForm form(FormTypeSubmit);
    form.appendField(new DataFormField("f", "v"));
    EXPECT_EQ(written([&] { adhoc->execute(JID(kAdhocPeer), "n", &listener, "s", &form, AdhocActionComplete); }),
              "<iq type='set' to='" + kAdhocPeer + "' id='alice3'>" + cmd +
                  "'complete' sessionid='s'><x xmlns='jabber:x:data' type='submit'><field type='text-single' var='f'>"
                  "<value>v</value></field></x></command></iq>");
    // Empty node, empty JID and null listener are each rejected before anything is written. All
    // five calls share one capture, so a stanza from any of them would show.
    EXPECT_EQ(written([&] {
                  adhoc->execute(JID(kAdhocPeer), "", &listener, "", nullptr, AdhocActionExecute);
                  adhoc->execute(JID(), "n", &listener, "", nullptr, AdhocActionExecute);
                  adhoc->execute(JID(kAdhocPeer), "n", nullptr, "", nullptr, AdhocActionExecute);
                  adhoc->checkSupport(JID(), &listener);
                  adhoc->fetchCommands(JID(kAdhocPeer), nullptr);
              }),
              "");
}

// Each row is a reply's content and the listener line it must produce; an empty line means no
// call.
TEST_F(AdhocTest, ExecutionRepliesAreReadAndMatchedByTheirOwnId) {
    struct Case {
        std::string command;
        std::string call;
    };
    const std::string c = "<command xmlns='" + kCommandsNode + "' node='n' sessionid='s'";
    const std::string p = "exec:" + kAdhocPeer + ":n:";
    // Allowed actions are a bit sum in which execute (8) is included throughout: complete adds 4
    // and gives 12, prev and next add 1 and 2 and give 11. Without an actions element both the
    // allowed and the default action are 8. A note without a type counts as 0, warn as 1 and error
    // as 2. The last row has no command element and so produces no call.
    const std::vector<Case> cases = {
        {c + " status='executing'/>", p + "0:s:0:8:8::0"},
        {c + " status='executing'><actions execute='complete'><complete/></actions><note type='warn'>Careful</note>"
             "<x xmlns='jabber:x:data' type='form'><field var='a'/><field var='b'/></x></command>",
         p + "0:s:2:12:4:Careful:1"},
        {c + " status='completed'><actions execute='next'><prev/><next/></actions><note>Done</note></command>",
         p + "1:s:0:11:2:Done:0"},
        {c + " status='cancelled'><note type='error'>x</note></command>", p + "3:s:0:8:8:x:2"},
        {"<other/>", ""},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.command);
        listener.calls.clear();
        adhoc->execute(JID(kAdhocPeer), "n", &listener, "s", nullptr, AdhocActionExecute);
        // An execution takes one id, so the row's index plus one gives it: the third row is
        // alice3. The subtraction needs k to be a reference into the vector; a copy would have an
        // unrelated address.
        const std::string id = "alice" + std::to_string(&k - &cases[0] + 1);
        receive("<iq from='" + kAdhocPeer + "' id='" + id + "' type='result'>" + k.command + "</iq>");
        EXPECT_EQ(listener.calls, k.call.empty() ? std::vector<std::string>{} : std::vector<std::string>{k.call});
    }
}

// Both requests have the same remote and node, so the id is the one thing that can tell their
// replies apart.
TEST_F(AdhocTest, TwoExecutionsAtOneRemoteKeepTheirListenersAndAnErrorIsReported) {
    RecordingAdhocListener first("first:"), second("second:");
    adhoc->execute(JID(kAdhocPeer), "n", &first, "", nullptr, AdhocActionExecute);   // alice1
    adhoc->execute(JID(kAdhocPeer), "n", &second, "", nullptr, AdhocActionExecute);  // alice2
    // The later request is answered first, which would expose matching by sender or by order of
    // sending.
    receive("<iq from='" + kAdhocPeer + "' id='alice2' type='result'><command xmlns='" + kCommandsNode +
            "' node='n' status='completed'/></iq>");
    EXPECT_TRUE(first.calls.empty());
    EXPECT_EQ(second.calls.size(), 1u);
    receive("<iq from='" + kAdhocPeer +
            "' id='alice1' type='error'><error type='cancel'><item-not-found "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // 7 is the number this error enum gives item-not-found.
    EXPECT_EQ(first.calls, std::vector<std::string>{"first:error:" + kAdhocPeer + ":7"});
    // The request is gone: the same reply again reaches nobody.
    receive("<iq from='" + kAdhocPeer + "' id='alice1' type='result'><command xmlns='" + kCommandsNode + "'/></iq>");
    EXPECT_EQ(first.calls.size(), 1u);
}

TEST_F(AdhocTest, SupportAndListRepliesAreMatchedBySender) {
    // The query has id alice2 because the check first takes an id for its own bookkeeping. Support
    // checks and list requests therefore advance the counter by two, an execution by one.
    EXPECT_EQ(written([&] { adhoc->checkSupport(JID(kAdhocPeer), &listener); }),
              "<iq id='alice2' to='" + kAdhocPeer +
                  "' from='alice@example.org/desk' type='get'>"
                  "<query xmlns='http://jabber.org/protocol/disco#info'/></iq>");
    // The bare JID is not the full one the request went to.
    receive(
        "<iq from='bob@example.org' id='alice2' type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
        "<feature var='" +
        kCommandsNode + "'/></query></iq>");
    EXPECT_TRUE(listener.calls.empty());
    // A fresh check answered from the full JID gives exactly one call, so the earlier unmatched
    // reply left nothing behind that is delivered late.
    adhoc->checkSupport(JID(kAdhocPeer), &listener);  // map alice3, query alice4
    receive("<iq from='" + kAdhocPeer +
            "' id='alice4' type='result'><query xmlns='http://jabber.org/protocol/disco#info'>"
            "<feature var='" +
            kCommandsNode + "'/></query></iq>");
    EXPECT_EQ(listener.calls, std::vector<std::string>{"support:" + kAdhocPeer + ":1"});

    listener.calls.clear();
    EXPECT_EQ(written([&] { adhoc->fetchCommands(JID(kAdhocPeer), &listener); }),
              "<iq id='alice6' to='" + kAdhocPeer +
                  "' from='alice@example.org/desk' type='get'>"
                  "<query xmlns='http://jabber.org/protocol/disco#items' node='" +
                  kCommandsNode + "'/></iq>");
    // Of the two x items the later name wins, y is dropped for having no name and Z for having no
    // node, which leaves x=X2.
    receive("<iq from='" + kAdhocPeer +
            "' id='alice6' type='result'><query xmlns='http://jabber.org/protocol/disco#items'>"
            "<item node='x' name='X'/><item node='y'/><item node='x' name='X2'/><item name='Z'/></query></iq>");
    EXPECT_EQ(listener.calls, std::vector<std::string>{"list:" + kAdhocPeer + "|x=X2"});

    listener.calls.clear();
    adhoc->fetchCommands(JID(kAdhocPeer), &listener);  // alice7, alice8
    receive("<iq from='" + kAdhocPeer +
            "' id='alice8' type='error'><error type='cancel'><service-unavailable "
            "xmlns='urn:ietf:params:xml:ns:xmpp-stanzas'/></error></iq>");
    // A failed list request arrives through onError; 19 is the number for service-unavailable.
    EXPECT_EQ(listener.calls, std::vector<std::string>{"error:" + kAdhocPeer + ":19"});

    listener.calls.clear();
    adhoc->checkSupport(JID(kAdhocPeer), &listener);  // alice9, alice10
    // A result without a query says nothing about support, so it is not reported as unsupported
    // either.
    receive("<iq from='" + kAdhocPeer + "' id='alice10' type='result'/>");
    EXPECT_TRUE(listener.calls.empty());
}

// A null stream turns each call into a no-op.
TEST_F(AdhocTest, WithoutStreamNothingIsOfferedOrSent) {
    Adhoc streamless(nullptr);
    RecordingCommand command;
    EXPECT_EQ(written([&] {
                  streamless.registerCommand(&command, "n", "N");
                  streamless.checkSupport(JID(kAdhocPeer), &listener);
                  streamless.fetchCommands(JID(kAdhocPeer), &listener);
                  streamless.execute(JID(kAdhocPeer), "n", &listener, "", nullptr, AdhocActionExecute);
                  streamless.removeCommand("n");
              }),
              "");
    // With a stream the top level would hold the commands node; here even that entry is missing.
    EXPECT_TRUE(streamless.nodeItems("").empty());
}

TEST_F(AdhocTest, RepliesAfterDestructionReachNothing) {
    // Ids used: alice1 and alice2 for the check, alice3 and alice4 for the list, alice5 for the
    // execution. The replies below name the second of each pair and alice5.
    adhoc->checkSupport(JID(kAdhocPeer), &listener);
    adhoc->fetchCommands(JID(kAdhocPeer), &listener);
    adhoc->execute(JID(kAdhocPeer), "n", &listener, "", nullptr, AdhocActionExecute);
    // The listener outlives the extension, so a reply that was still delivered would be recorded
    // and fail the test.
    adhoc.reset();
    receive("<iq from='" + kAdhocPeer +
            "' id='alice2' type='result'><query xmlns='http://jabber.org/protocol/disco#info'/></iq>"
            "<iq from='" +
            kAdhocPeer +
            "' id='alice4' type='error'><error type='cancel'/></iq>"
            "<iq from='" +
            kAdhocPeer + "' id='alice5' type='result'><command xmlns='" + kCommandsNode + "'/></iq>");
    EXPECT_TRUE(listener.calls.empty());
}

}  // namespace
