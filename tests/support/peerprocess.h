#pragma once

#include <sys/types.h>
#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// A test peer (a server or a scripted client) running as a child process of
// the test program, in a process group of its own. The child dies with the
// thread that started it (PR_SET_PDEATHSIG), so a crashed or killed test
// program leaves no server behind; stop() and the destructor end it by its
// pid with SIGTERM, then SIGKILL after a grace period, and sweep the rest of
// its group.
class PeerProcess {
public:
    struct Launch {
        std::vector<std::string> argv;                                 // argv[0] is searched in PATH
        std::vector<std::pair<std::string, std::string>> environment;  // set on top of ours
        std::string workingDirectory;                                  // empty: ours
        std::string outputFile;      // stdout and stderr go here (appended); empty: /dev/null
        bool captureStdout = false;  // stdout through a pipe for readLine(); stderr to outputFile
        bool feedStdin = false;      // stdin from writeLine(); otherwise /dev/null
    };

    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // False (with the reason in error()) when the process could not be started.
    bool start(const Launch& launch);

    pid_t pid() const { return m_pid; }
    bool started() const { return m_pid > 0; }
    // True while the process has not exited (it is not reaped by this check).
    bool alive() const;

    // Ends the process: SIGTERM, and SIGKILL when it is still there after the
    // grace period. Returns the wait status (see exitCode()), or nothing when
    // no process was running.
    std::optional<int> stop(std::chrono::milliseconds grace = std::chrono::seconds(10));

    // Waits for the process to end on its own; nothing on timeout.
    std::optional<int> wait(std::chrono::milliseconds timeout);

    // The next line the process wrote to its standard output (without the
    // line end), or nothing on timeout or end of output.
    std::optional<std::string> readLine(std::chrono::milliseconds timeout);

    // Writes one line (the line end is added) to the process's standard
    // input; false when stdin is not fed, already closed or the process has
    // gone (no SIGPIPE reaches the caller).
    bool writeLine(const std::string& line);
    // Ends the process's standard input: it reads end of file.
    void closeStdin();

    const std::string& error() const { return m_error; }

    // The exit code of a wait status, or -signal when the process was killed.
    static int exitCode(int status);

private:
    std::optional<int> reap(bool block);
    void sweepGroup();

    pid_t m_pid = -1;
    int m_stdout = -1;
    int m_stdin = -1;  // a socket, so that a write to a gone reader fails with EPIPE instead of a signal
    std::string m_buffer;
    std::string m_error;
};

}  // namespace kxtest
