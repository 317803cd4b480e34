#include "tests/support/peerprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/descriptors.h"
#include "tests/support/sanitizedbuild.h"

extern char** environ;

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

// The program path as execve wants it; searched here because only
// async-signal-safe calls may run between fork and exec.
std::string findProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    const char* path = std::getenv("PATH");
    std::string dirs = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    while (start <= dirs.size()) {
        size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > start ? dirs.substr(start, end - start) : ".";
        const std::string candidate = dir + "/" + name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
        start = end + 1;
    }
    return std::string();
}

// Closes every descriptor from `from` on except `keep`; the child must not
// hold the test program's sockets and files open.
void closeDescriptorsFrom(int from, int keep, int maxFd) {
#ifdef SYS_close_range
    bool done = true;
    if (keep > from && ::syscall(SYS_close_range, from, keep - 1, 0) != 0) done = false;
    if (done && ::syscall(SYS_close_range, std::max(from, keep + 1), ~0U, 0) != 0) done = false;
    if (done) return;
#endif
    for (int fd = from; fd < maxFd; ++fd)
        if (fd != keep) ::close(fd);
}

// What the child does between its start and exec, and the values it needs
// (prepared before, since it may allocate nothing).
struct PeerProcessChild {
    const char* program;
    char* const* argv;
    char* const* envp;
    const char* workdir;
    pid_t parent;
    int stdinFd, stdoutFd, outputFd, errFd, maxFd;
};

// Only async-signal-safe calls from here to exec: the child may share the
// parent's memory (see spawnChild).
int runPeerProcessChild(void* argument) {
    const auto& child = *static_cast<const PeerProcessChild*>(argument);
    ::setpgid(0, 0);
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (::getppid() != child.parent) ::_exit(126);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig : {SIGTERM, SIGINT, SIGHUP, SIGPIPE, SIGCHLD, SIGQUIT}) ::sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    int err = 0;
    if (::dup2(child.stdinFd, 0) < 0 || ::dup2(child.stdoutFd, 1) < 0 || ::dup2(child.outputFd, 2) < 0) err = errno;
    if (!err && child.workdir && ::chdir(child.workdir) != 0) err = errno;
    if (!err) {
        closeDescriptorsFrom(3, child.errFd, child.maxFd);
        ::execve(child.program, child.argv, child.envp);
        err = errno;
    }
    [[maybe_unused]] ssize_t w = ::write(child.errFd, &err, sizeof err);
    ::_exit(127);
}

// Starts the child; its pid, or -1 with errno. The child runs in the
// parent's memory, the parent held until it has called exec or ended (what
// posix_spawn does, which cannot set the death signal): a fork copied the
// test program's page tables only for exec to drop them, and the parent then
// took a copy-on-write fault for each page it wrote. A journey starts some
// thousand processes (xdotool, xwininfo, captures), and the forks cost more
// processor time than all of kx. The sanitizers keep their per-thread state
// in that memory, so their builds fork.
pid_t spawnChild(PeerProcessChild& child) {
    if constexpr (kSanitizedBuild) {
        const pid_t pid = ::fork();
        if (pid == 0) runPeerProcessChild(&child);
        return pid;
    }
    // No handler of the parent's may run on the shared memory before the
    // child has put them back to the defaults: every signal is held over the
    // start, and the child sets its own mask.
    sigset_t all, previous;
    sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &previous);
    // The child's stack, in this frame: it is left before this returns.
    constexpr std::size_t kStackSize = 64 * 1024;
    alignas(16) unsigned char stack[kStackSize];
    const pid_t pid = ::clone(runPeerProcessChild, stack + kStackSize, CLONE_VM | CLONE_VFORK | SIGCHLD, &child);
    const int cloneError = errno;
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = cloneError;
    return pid;
}

}  // namespace

PeerProcess::~PeerProcess() { stop(); }

bool PeerProcess::start(const Launch& launch) {
    if (started()) {
        m_error = "already running";
        return false;
    }
    m_error.clear();
    m_buffer.clear();
    if (launch.argv.empty()) {
        m_error = "no program given";
        return false;
    }
    const std::string program = findProgram(launch.argv.front());
    if (program.empty()) {
        m_error = launch.argv.front() + ": not found in PATH";
        return false;
    }

    std::vector<std::string> args = launch.argv;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<std::string> env;
    for (char** e = environ; e && *e; ++e) {
        const std::string entry = *e;
        const std::string key = entry.substr(0, entry.find('='));
        bool overridden = false;
        for (const auto& [name, value] : launch.environment) overridden = overridden || name == key;
        if (!overridden) env.push_back(entry);
    }
    for (const auto& [name, value] : launch.environment) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    int nullIn = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    int output = launch.outputFile.empty()
                     ? ::open("/dev/null", O_WRONLY | O_CLOEXEC)
                     : ::open(launch.outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    int inPair[2] = {-1, -1};
    auto cleanup = [&] {
        closeFd(inPair[0]);
        closeFd(inPair[1]);
        closeFd(nullIn);
        closeFd(output);
        closeFd(outPipe[0]);
        closeFd(outPipe[1]);
        closeFd(errPipe[0]);
        closeFd(errPipe[1]);
    };
    if (nullIn < 0 || output < 0 || (launch.captureStdout && ::pipe2(outPipe, O_CLOEXEC) != 0) ||
        (launch.feedStdin && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inPair) != 0) ||
        ::pipe2(errPipe, O_CLOEXEC) != 0) {
        m_error = std::string("cannot prepare the child's descriptors: ") + std::strerror(errno);
        cleanup();
        return false;
    }

    rlimit limit{};
    int maxFd = 4096;
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        maxFd = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 65536));
    const pid_t parent = ::getpid();
    const char* workdir = launch.workingDirectory.empty() ? nullptr : launch.workingDirectory.c_str();
    const int childStdout = launch.captureStdout ? outPipe[1] : output;
    const int childStdin = launch.feedStdin ? inPair[1] : nullIn;

    PeerProcessChild child{program.c_str(), argv.data(), envp.data(), workdir,    parent,
                           childStdin,      childStdout, output,      errPipe[1], maxFd};
    const pid_t pid = spawnChild(child);
    if (pid < 0) {
        m_error = std::string("cannot start a process: ") + std::strerror(errno);
        cleanup();
        return false;
    }

    m_pid = pid;
    closeFd(errPipe[1]);
    closeFd(outPipe[1]);
    int childErr = 0;
    ssize_t n;
    do n = ::read(errPipe[0], &childErr, sizeof childErr);
    while (n < 0 && errno == EINTR);
    m_stdout = outPipe[0];
    outPipe[0] = -1;
    m_stdin = inPair[0];
    inPair[0] = -1;
    cleanup();
    if (n > 0) {
        m_error = "cannot run " + program + ": " + std::strerror(childErr);
        reap(true);
        closeFd(m_stdout);
        closeFd(m_stdin);
        m_pid = -1;
        return false;
    }
    return true;
}

bool PeerProcess::alive() const {
    if (m_pid <= 0) return false;
    siginfo_t info{};
    if (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return false;
    return info.si_pid == 0;
}

void PeerProcess::sweepGroup() {
    // The group's id stays reserved while its leader is an unreaped zombie,
    // so this reaches only what the peer itself started (e.g. the Erlang
    // runtime's helper processes).
    ::kill(-m_pid, SIGKILL);
}

std::optional<int> PeerProcess::reap(bool block) {
    int status = 0;
    pid_t r;
    do r = ::waitpid(m_pid, &status, block ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == m_pid) return status;
    return std::nullopt;
}

std::optional<int> PeerProcess::stop(std::chrono::milliseconds grace) {
    if (m_pid <= 0) return std::nullopt;
    if (alive()) {
        // Repeated: a server may look at its quit flag only when its event
        // loop wakes (Prosody's next wake-up can be a second away), and
        // another signal is such a wake-up.
        const auto deadline = Clock::now() + grace;
        auto nextSignal = Clock::now();
        while (alive() && Clock::now() < deadline) {
            if (Clock::now() >= nextSignal) {
                ::kill(m_pid, SIGTERM);
                nextSignal += std::chrono::milliseconds(100);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (alive()) ::kill(m_pid, SIGKILL);
    }
    // Wait for the exit without reaping, so that the group can still be swept.
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    sweepGroup();
    const auto status = reap(true);
    closeFd(m_stdout);
    closeFd(m_stdin);
    m_pid = -1;
    return status;
}

std::optional<int> PeerProcess::wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return std::nullopt;
    const auto deadline = Clock::now() + timeout;
    while (alive() && Clock::now() < deadline) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (alive()) return std::nullopt;
    sweepGroup();
    const auto status = reap(true);
    closeFd(m_stdout);
    closeFd(m_stdin);
    m_pid = -1;
    return status;
}

std::optional<std::string> PeerProcess::readLine(std::chrono::milliseconds timeout) {
    std::string line;
    if (!kxtest::readLine(m_stdout, m_buffer, line, Clock::now() + timeout)) return std::nullopt;
    return line;
}

bool PeerProcess::writeLine(const std::string& line) {
    if (m_stdin < 0) return false;
    const std::string data = line + "\n";
    size_t off = 0;
    while (off < data.size()) {
        const ssize_t n = ::send(m_stdin, data.data() + off, data.size() - off, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        off += static_cast<size_t>(n);
    }
    return true;
}

void PeerProcess::closeStdin() { closeFd(m_stdin); }

int PeerProcess::exitCode(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return -WTERMSIG(status);
    return -1;
}

}  // namespace kxtest
