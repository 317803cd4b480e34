#pragma once

// The bytestream peer script (testing/peers/bytestream_peer.py, slixmpp as
// bob) started against a real server and driven by JSON lines on its
// standard input; its report lines are read from its standard output.

#include "tests/support/peerprocess.h"
#include "tests/support/realserver.h"
#include "tests/support/temphome.h"

#include <chrono>
#include <string>
#include <vector>

namespace realservers {

class BytestreamPeerScript {
public:
    BytestreamPeerScript() = default;
    BytestreamPeerScript(const BytestreamPeerScript&) = delete;
    BytestreamPeerScript& operator=(const BytestreamPeerScript&) = delete;

    // Logs in as bob/resource and waits for the script's "READY <jid>".
    bool start(const kxtest::RealServer& server, const std::string& resource) {
        using namespace std::chrono_literals;
        m_errors = server.folder() + "/bytestream_peer_" + resource + ".err";
        kxtest::PeerProcess::Launch launch;
        launch.argv = {"/usr/bin/python3",
                       "-B",
                       std::string(KX_PEERS_DIR) + "/bytestream_peer.py",
                       "bob@" + server.domain() + "/" + resource,
                       "bobpw",
                       std::to_string(server.c2sPort())};
        launch.environment = {{"HOME", server.folder()}};
        launch.captureStdout = true;
        launch.feedStdin = true;
        launch.outputFile = m_errors;
        if (!m_process.start(launch)) return false;
        const auto ready = m_process.readLine(30s);
        if (!ready || ready->rfind("READY ", 0) != 0) return false;
        jid = ready->substr(6);
        return true;
    }

    // One command, a JSON object on one line.
    void command(const std::string& json) { m_process.writeLine(json); }
    // A setting ("echo", "si"), in force once the script said so: without
    // the wait a stanza already on its way could meet the old one.
    bool configure(const std::string& json) {
        command(json);
        return !waitFor("SET ").empty();
    }

    // The next line starting with prefix (others are kept in `seen`), or
    // empty when none came within the timeout.
    std::string waitFor(const std::string& prefix, std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            const auto line = m_process.readLine(left);
            if (!line) break;
            seen.push_back(*line);
            if (line->rfind(prefix, 0) == 0) return *line;
        }
        return std::string();
    }

    // What the script wrote to its standard error.
    std::string errors() const { return readWholeFile(m_errors); }

    // The end of its input ends the script (as its "quit" command does).
    ~BytestreamPeerScript() {
        using namespace std::chrono_literals;
        if (!m_process.started()) return;
        m_process.closeStdin();
        if (!m_process.wait(10s)) m_process.stop(2s);
    }

    std::string jid;
    std::vector<std::string> seen;

private:
    kxtest::PeerProcess m_process;
    std::string m_errors;
};

}  // namespace realservers
