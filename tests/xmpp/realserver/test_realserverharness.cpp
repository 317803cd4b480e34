// The fixture itself: servers come up, go down by their pid, leave no process
// and no folder behind, never outlive the test program and never look a
// domain up.

#include "tests/xmpp/realserver/realservers.h"

#include "tests/support/temphome.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

using kxtest::RawXmppStream;
using kxtest::RealServer;

namespace {

// The shared servers go down after the last test, while the program can
// still report; the exit handlers would do it too.
class StopSharedServers : public ::testing::Environment {
public:
    void TearDown() override { RealServer::stopShared(); }
};

const auto* const kStopSharedServers = ::testing::AddGlobalTestEnvironment(new StopSharedServers);

// Gone, or a zombie waiting for its new parent to reap it.
bool processGone(pid_t pid) {
    if (::kill(pid, 0) != 0) return errno == ESRCH;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("State:", 0) == 0) return line.find('Z') != std::string::npos;
    return true;
}

bool waitGone(pid_t pid, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!processGone(pid)) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

}  // namespace

TEST(RealServerHarness, StopEndsTheServerByItsPidAndTheFolderGoes) {
    std::string folder;
    {
        RealServer server(RealServer::Kind::Prosody);
        ASSERT_TRUE(server.start()) << server.error();
        folder = server.folder();
        const pid_t pid = server.pid();
        const uint16_t port = server.c2sPort();
        ASSERT_GT(pid, 0);
        EXPECT_TRUE(std::filesystem::exists(folder + "/prosody.cfg.lua"));
        EXPECT_TRUE(server.running());

        server.stop();
        EXPECT_FALSE(server.running());
        EXPECT_TRUE(processGone(pid));
        EXPECT_NE(::kill(-pid, 0), 0) << "something of the server's process group survived";
        RawXmppStream stream;
        EXPECT_FALSE(stream.connect(port)) << "the port still accepts connections";
        std::cerr << "[realserver] private prosody: start " << server.startDuration().count() << " ms, stop "
                  << server.stopDuration().count() << " ms\n";
    }
    if (!TempFolder::keepRequested()) {
        EXPECT_FALSE(std::filesystem::exists(folder)) << folder;
    }
}

TEST(RealServerHarness, ServerDiesWithTheProgramThatStartedIt) {
    // A program that starts a server and is then killed outright: no
    // destructor runs, so only the death signal can end the server.
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    const pid_t program = ::fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        ::close(channel[0]);
        auto* server = new RealServer(RealServer::Kind::Prosody);
        const std::string report = server->start() ? std::to_string(server->pid()) + " " + server->folder() + "\n"
                                                   : "0 " + server->folder() + "\n";
        [[maybe_unused]] ssize_t w = ::write(channel[1], report.data(), report.size());
        ::pause();
        ::_exit(0);
    }
    ::close(channel[1]);
    std::string report;
    char buffer[512];
    ssize_t n;
    while (report.find('\n') == std::string::npos && (n = ::read(channel[0], buffer, sizeof buffer)) > 0)
        report.append(buffer, static_cast<size_t>(n));
    ::close(channel[0]);
    ::kill(program, SIGKILL);
    ::waitpid(program, nullptr, 0);

    const pid_t serverPid = static_cast<pid_t>(std::atol(report.c_str()));
    const std::string folder = report.substr(report.find(' ') + 1, report.find('\n') - report.find(' ') - 1);
    ASSERT_GT(serverPid, 0) << "the server did not start in the child program: " << report;
    EXPECT_TRUE(waitGone(serverPid, std::chrono::seconds(5))) << "the server outlived its program";
    if (folder.size() > 1 && folder.find("/kx-prosody-") != std::string::npos) TempFolder::remove(folder);
}

TEST(RealServerHarness, SharedServersAreStartedOncePerConfiguration) {
    auto* first = realservers::prosody();
    ASSERT_SERVER(first);
    EXPECT_EQ(realservers::prosody(), first);
    auto* legacy = realservers::prosodyWithLegacyAuth();
    ASSERT_SERVER(legacy);
    EXPECT_NE(legacy, first);
    EXPECT_NE(legacy->c2sPort(), first->c2sPort());
    EXPECT_TRUE(legacy->legacyAuth());
    EXPECT_FALSE(first->legacyAuth());
}

TEST(RealServerHarness, ServesTheDomainItIsGivenWithItsAccounts) {
    // A dotted name exercises the store's file naming; nothing resolves it.
    RealServer::Options options;
    options.domain = "chat.kx.example";
    options.legacyAuth = true;
    options.accounts = {{"erin", "erin pw \"quoted\" \\"}};
    RealServer server(RealServer::Kind::Prosody, options);
    ASSERT_TRUE(server.start()) << server.error();

    for (const auto& [user, password] :
         std::vector<std::pair<std::string, std::string>>{{"alice", "alicepw"}, {"erin", "erin pw \"quoted\" \\"}}) {
        SCOPED_TRACE(user);
        RawXmppStream stream;
        ASSERT_TRUE(stream.connect(server.c2sPort()));
        ASSERT_TRUE(stream.open("chat.kx.example"));
        EXPECT_EQ(stream.header()->attributeValue("from"), "chat.kx.example");
        auto answer =
            stream.iq("set", "<query xmlns='jabber:iq:auth'><username>" + user + "</username><password>" +
                                 xmpp::Tag::escapeEntities(password) + "</password><resource>r</resource></query>");
        EXPECT_TRUE(realservers::isResult(answer)) << realservers::xml(answer);
    }
}

TEST(RealServerHarness, StanzasToAnUnservedDomainAreRefusedAtOnce) {
    // Without links to other servers the domain is never looked up, so the
    // refusal comes at once and not after a resolver time-out. ".invalid"
    // names nothing anywhere, should a lookup happen all the same.
    const struct {
        RealServer* server;
        const char* condition;
    } cases[] = {{realservers::ejabberd(), "forbidden"}, {realservers::prosodyWithLegacyAuth(), "not-allowed"}};
    for (const auto& c : cases) {
        ASSERT_SERVER(c.server);
        SCOPED_TRACE(c.server->name());
        RawXmppStream stream;
        ASSERT_TRUE(stream.connect(c.server->c2sPort()));
        ASSERT_TRUE(stream.open(c.server->domain()));
        auto login = stream.iq("set",
                               "<query xmlns='jabber:iq:auth'><username>alice</username>"
                               "<password>alicepw</password><resource>unserved</resource></query>");
        ASSERT_TRUE(realservers::isResult(login)) << realservers::xml(login);
        for (const char* to : {"nowhere.invalid", "carol@nowhere.invalid/desk"}) {
            SCOPED_TRACE(to);
            auto answer = stream.iq("get", "<ping xmlns='urn:xmpp:ping'/>", to, std::chrono::seconds(5));
            ASSERT_TRUE(answer) << "no answer within 5 s";
            EXPECT_EQ(answer->attributeValue("type"), "error") << realservers::xml(answer);
            EXPECT_EQ(realservers::errorCondition(answer), c.condition) << realservers::xml(answer);
        }
    }
}
