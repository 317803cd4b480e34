#pragma once
// One messaging core driven by JSON lines: the commands a test sends on
// standard input, the replies and events it reads back. The application's
// part in the core's life is played here: it installs the main loop, makes
// the core manager and the proxy, sets the configuration, takes every event
// family, and posts login and logout to the proxy queue as the login window
// and the shell do.
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "testing/corepeer/peerevents.h"
#include "testing/corepeer/peerjson.h"
#include "testing/corepeer/peermainloop.h"

class KXCoreManager;
class XmppProxy;

namespace corepeer {

// Writes whole lines to one descriptor; a line is never split by another.
// Main thread only. After a failed write (the reader went away) it writes
// nothing more and reports the failure once.
class PeerOutput {
public:
    explicit PeerOutput(int fd) : m_fd(fd) {}
    // False once the descriptor no longer takes data.
    bool write(const Json& line);

private:
    int m_fd;
    bool m_broken = false;
};

// The reply to one command, sent once: at once, or later from the main
// thread after work on the proxy queue (the handler then moves it away).
class PeerReply {
public:
    PeerReply(std::shared_ptr<PeerOutput> output, Json command);
    PeerReply(PeerReply&&) noexcept = default;
    PeerReply& operator=(PeerReply&&) = delete;
    PeerReply(const PeerReply&) = delete;
    PeerReply& operator=(const PeerReply&) = delete;

    void ok(Json extra = Json::object());
    void fail(const std::string& error);
    // Neither sent nor moved away.
    bool pending() const { return m_output && !m_sent; }

private:
    void send(bool ok, Json extra);

    std::shared_ptr<PeerOutput> m_output;
    Json m_command;
    bool m_sent = false;
};

class PeerApp {
public:
    struct Options {
        std::string host;  // a literal loopback address
        int port = 0;
    };

    PeerApp(PeerMainLoop& loop, std::shared_ptr<PeerOutput> output, Options options);
    ~PeerApp();
    PeerApp(const PeerApp&) = delete;
    PeerApp& operator=(const PeerApp&) = delete;

    // Makes the core, takes every event family; main thread.
    void start();
    // One input line: a command, or an error reply.
    void handleLine(const std::string& line);
    void handleOverlongLine();
    // Stops taking commands and ends the main loop.
    void quit();
    // After the main loop ended: gives up the events, logs out and stops the
    // core's heartbeat and client.
    void shutdown();

    // Whether the text is a literal IPv4 address of 127.0.0.0/8, optionally
    // followed by ":" and a port: the only hosts this peer talks to, and
    // none of them needs a name look-up.
    static bool isLoopbackLiteral(const std::string& text);

private:
    using Handler = void (PeerApp::*)(const Json& command, PeerReply& reply);

    void runCommand(const Json& command, PeerReply& reply);
    // Runs `work` on the proxy queue and replies from the main thread after it.
    void onProxyQueue(std::function<Json()> work, PeerReply reply);

    void cmdConfigure(const Json& command, PeerReply& reply);
    void cmdLogin(const Json& command, PeerReply& reply);
    void cmdLogout(const Json& command, PeerReply& reply);
    void cmdQuit(const Json& command, PeerReply& reply);
    void cmdPing(const Json& command, PeerReply& reply);
    void cmdEvents(const Json& command, PeerReply& reply);
    void cmdState(const Json& command, PeerReply& reply);
    void cmdSendChat(const Json& command, PeerReply& reply);
    void cmdSendFileMessage(const Json& command, PeerReply& reply);
    void cmdSendReceiveOver(const Json& command, PeerReply& reply);
    void cmdOfferFile(const Json& command, PeerReply& reply);
    void cmdSetPresence(const Json& command, PeerReply& reply);
    void cmdSetSignature(const Json& command, PeerReply& reply);
    void cmdStorePhones(const Json& command, PeerReply& reply);
    void cmdFetchVCard(const Json& command, PeerReply& reply);
    void cmdPictureWorker(const Json& command, PeerReply& reply);
    void cmdRequestHeadImage(const Json& command, PeerReply& reply);
    void cmdRequestUpdate(const Json& command, PeerReply& reply);
    void cmdRoster(const Json& command, PeerReply& reply);
    void cmdFindUser(const Json& command, PeerReply& reply);
    // Groups and discussions (peergroups.cpp).
    void cmdSendGroup(const Json& command, PeerReply& reply);
    void cmdSendDiscuss(const Json& command, PeerReply& reply);
    void cmdGroups(const Json& command, PeerReply& reply);
    void cmdGroup(const Json& command, PeerReply& reply);
    void cmdDiscussion(const Json& command, PeerReply& reply);
    void cmdSearch(const Json& command, PeerReply& reply);

    static const std::map<std::string, Handler>& handlers();

    PeerMainLoop& m_loop;
    std::shared_ptr<PeerOutput> m_output;
    Options m_options;
    std::shared_ptr<PeerEventWriter> m_events;
    std::shared_ptr<KXCoreManager> m_core;
    std::shared_ptr<XmppProxy> m_proxy;
    bool m_quitting = false;
};

}  // namespace corepeer
