#pragma once
// The journeys of the real kx against a standard XMPP server (Prosody or
// ejabberd from the distribution, tests/support/realserver.h) with an
// ordinary client as the colleague (python3-slixmpp,
// testing/peers/colleague_peer.py): kx signs in as alice, whose colleague
// is bob. What reached bob is read from what his client printed, what kx
// kept from its stores, as in the other journeys (kxrunfixture.h).
//
// bob is in alice's roster as "Bob" in the group "Colleagues", subscribed
// both ways, before kx starts: kx lists him among its friends, where search
// finds him.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "tests/app/run/kxrunfixture.h"
#include "tests/support/jsonobject.h"
#include "tests/support/peerprocess.h"
#include "tests/support/realserver.h"

namespace kxruntest {

// An ordinary client signed in to the server, a colleague_peer.py process:
// the messages it received, and what it is told to do.
class OrdinaryClient {
public:
    struct Received {
        std::string from, type, id, seqId, body;
    };

    ~OrdinaryClient() { stop(); }

    // Signs `user` in from `resource`; its errors go to `errors`. Done once
    // it is ready (it printed its full JID).
    ::testing::AssertionResult start(const kxtest::RealServer& server, const std::string& user,
                                     const std::string& resource, const std::string& errors) {
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"/usr/bin/python3",
                       "-B",
                       std::string(KX_PEERS_DIR) + "/colleague_peer.py",
                       user + "@" + server.domain() + "/" + resource,
                       server.password(user),
                       std::to_string(server.c2sPort())};
        launch.environment = {{"HOME", server.folder()}};
        launch.captureStdout = true;
        launch.feedStdin = true;
        launch.outputFile = errors;
        m_errors = errors;
        if (!m_process.start(launch)) return ::testing::AssertionFailure() << m_process.error();
        const auto ready = reply("READY ", std::chrono::seconds(30));
        if (!ready) return ::testing::AssertionFailure() << user << "'s client is not ready: " << readWholeFile(errors);
        m_jid = ready->substr(6);
        return ::testing::AssertionSuccess();
    }
    // Ends the stream and the process.
    void stop() {
        if (!m_process.started() || !m_process.alive()) return;
        if (command("QUIT", "BYE")) m_process.wait(std::chrono::seconds(10));
        m_process.stop(std::chrono::seconds(2));
    }

    const std::string& jid() const { return m_jid; }

    // A chat line to `to`, as ordinary clients send it; its stanza id.
    std::optional<std::string> send(const std::string& to, const std::string& body) {
        const auto sent = command("SEND " + to + " " + kxtest::JsonObject::quote(body), "SENT ");
        if (!sent) return std::nullopt;
        return sent->substr(5);
    }
    // `jid` in the client's own roster, named `name`, in `group`, subscribed
    // both ways (its client, online, approves and asks back).
    ::testing::AssertionResult addToRoster(const std::string& jid, const std::string& name, const std::string& group) {
        const auto added =
            command("ROSTER " + jid + " " + kxtest::JsonObject::quote(name) + " " + kxtest::JsonObject::quote(group),
                    "ROSTER ");
        if (added && *added == "ROSTER OK") return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the roster did not take " << jid << ": " << added.value_or("no answer")
                                             << " " << readWholeFile(m_errors);
    }

    // Every message with a body received so far, oldest first.
    const std::vector<Received>& received() {
        while (const auto line = m_process.readLine(std::chrono::milliseconds(0))) take(*line);
        return m_received;
    }
    // How many of them had this body.
    int times(const std::string& body) {
        const auto& all = received();
        return static_cast<int>(
            std::count_if(all.begin(), all.end(), [&](const Received& r) { return r.body == body; }));
    }

private:
    // Writes a command and reads until the line that answers it (starting
    // with `answer`), keeping the messages read on the way.
    std::optional<std::string> command(const std::string& line, const std::string& answer) {
        if (!m_process.writeLine(line)) return std::nullopt;
        return reply(answer, std::chrono::seconds(20));
    }
    std::optional<std::string> reply(const std::string& answer, std::chrono::milliseconds timeout) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = m_process.readLine(std::chrono::milliseconds(200));
            if (!line) {
                if (!m_process.alive()) return std::nullopt;
                continue;
            }
            if (line->rfind(answer, 0) == 0) return line;
            take(*line);
        }
        return std::nullopt;
    }
    void take(const std::string& line) {
        if (line.rfind("GOT ", 0) != 0) return;
        const auto message = corepeer::Json::parse(line.substr(4));
        if (!message) return;
        m_received.push_back({(*message)["from"].str(), (*message)["type"].str(), (*message)["id"].str(),
                              (*message)["seq_id"].str(), (*message)["body"].str()});
    }

    kxtest::PeerProcess m_process;
    std::string m_errors;
    std::string m_jid;
    std::vector<Received> m_received;
};

class KXRealServerRunTest : public KXRunTest {
protected:
    KXRealServerRunTest() {
        m_start.user = "alice";
        m_start.password = "alicepw";
        // The server has no picture service, and kx keeps its own setting.
        m_start.pictureServer = false;
    }

    // The server of the journey (Prosody unless a journey says otherwise).
    virtual kxtest::RealServer::Kind serverKind() const { return kxtest::RealServer::Kind::Prosody; }

    void startService() override {
        kxtest::RealServer::Options options;
        // Prosody offers kx no SASL mechanism it takes (its PLAIN names the
        // account as user@domain, which Prosody refuses): kx signs in with
        // the legacy login and its plain password, the ordinary client with
        // SCRAM. ejabberd takes kx's DIGEST-MD5.
        options.legacyAuth = true;
        // Prosody's log holds whole stanzas (a failure shows its end).
        if (serverKind() == kxtest::RealServer::Kind::Prosody) options.extraModules = {"stanza_debug"};
        m_server.emplace(serverKind(), options);
        ASSERT_TRUE(m_server->start()) << m_server->error();
        setServiceDomain(m_server->domain());
        // alice's roster holds bob, both ways, before kx asks for it (kx
        // lists a contact in a group it is subscribed to); bob's client
        // approves and asks back.
        ASSERT_TRUE(m_bob.start(*m_server, "bob", "desk", testFolder() + "/bob.err"));
        OrdinaryClient alice;
        ASSERT_TRUE(alice.start(*m_server, "alice", "roster", testFolder() + "/alice-roster.err"));
        ASSERT_TRUE(alice.addToRoster(jidOf("bob"), "Bob", "Colleagues"));
    }
    std::string serverAddress() override { return m_server->host() + ":" + std::to_string(m_server->c2sPort()); }
    // A standard server says nothing of its sessions: kx shows its main
    // window once signed in.
    bool accountSignedIn() override { return !findMainWindow().empty(); }
    // A kx that ended closed its socket; a new stream of the account with
    // the same resource replaces one the server still holds.
    bool accountStreamGone() override { return true; }
    std::string describeSessions() override { return m_server->logTail(30); }

    // Opens the chat with `name`, the first contact the contacts side's
    // organisation tab lists, with a double click on its row, as a person
    // does (search lists only contacts in groups of the organisation's
    // kind); done once the chat shows `name` with the keyboard focus in its
    // input.
    void openChatFromOrganisation(const std::string& name) {
        activateMainWindow();
        ASSERT_TRUE(clickControl("Contacts", "push button"));
        ASSERT_TRUE(clickControl("Organisation", "page tab"));
        AccessibleControl tree;
        std::vector<std::string> rows;
        const bool listed = waitFor(
            [&] {
                for (const AccessibleControl& view : findControls("", "tree")) {
                    // The view's column header comes first among its
                    // children.
                    rows = rowNames(view, 2);
                    if (rows.size() == 2 && rows.back() == name) {
                        tree = view;
                        return true;
                    }
                }
                return false;
            },
            10s, 50ms);
        ASSERT_TRUE(listed) << "the organisation tab does not list " << name
                            << " first (header, rows): " << ::testing::PrintToString(rows);
        // The first row's picture, at the list's top left.
        ASSERT_TRUE(xdotool({"mousemove", std::to_string(tree.x + 40), std::to_string(tree.y + 25), "click", "--repeat",
                             "2", "--delay", "80", "1"}));
        ASSERT_TRUE(waitForChatWith(name));
    }

    void TearDown() override {
        KXRunTest::TearDown();
        m_bob.stop();
        if (HasFailure() && m_server) std::cerr << "the server said:\n" << m_server->logTail(60) << '\n';
    }

    std::optional<kxtest::RealServer> m_server;
    OrdinaryClient m_bob;
};

}  // namespace kxruntest
