#pragma once

#include <sys/types.h>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

// Runs the scriptable fake service (testing/fakeservice.py) as a child process
// for one test: start() waits for its ports line, control() sends one JSON
// request line and returns the reply line, stop() ends it with SIGTERM (SIGKILL
// when it does not exit in time). The destructor stops it; when the running test
// has failed, the service's log and standard error are printed first.
class FakeService {
public:
    struct Options {
        std::string domain;  // empty: the build's service domain
        std::string config;  // a JSON configuration file, or empty
        std::vector<std::string> extraArgs;
        int startTimeoutMs = 10000;
    };

    FakeService() = default;
    ~FakeService();
    FakeService(const FakeService&) = delete;
    FakeService& operator=(const FakeService&) = delete;

    bool start() { return start(Options()); }
    bool start(const Options& options);
    bool running() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The JSON line the service printed, e.g. {"xmpp": 40123, "control": 40124, "http": 40125}.
    const std::string& portsLine() const { return portsLine_; }
    std::optional<int> port(const std::string& name) const;
    int xmppPort() const { return port("xmpp").value_or(-1); }
    int controlPort() const { return port("control").value_or(-1); }
    int httpPort() const { return port("http").value_or(-1); }
    // The HTTP picture service as a server text: "127.0.0.1:<http port>".
    std::string httpServer() const { return "127.0.0.1:" + std::to_string(httpPort()); }
    const std::string& domain() const { return domain_; }

    // One request line (a JSON object, without the line end) and its reply
    // line; empty when the service did not answer within the timeout.
    std::string control(const std::string& request, int timeoutMs = 10000);
    // control() whose reply says "ok": true.
    bool controlOk(const std::string& request);

    // Ends the service; returns its exit status (or -1 when it had to be
    // killed or was not running).
    int stop();

    // What the service wrote to standard error so far.
    std::string stderrText() const;

private:
    bool readPortsLine(int fd, int timeoutMs);
    void reportFailure();
    void closeFds();

    pid_t pid_ = -1;
    int stdinFd_ = -1;  // held open: the service exits when it closes
    int stdoutFd_ = -1;
    int stderrFd_ = -1;
    int controlFd_ = -1;
    std::string stderrPath_;
    std::string portsLine_;
    std::string domain_;
    std::string pending_;  // control bytes after the last reply line
    std::mutex controlMutex_;
};

}  // namespace kxtest
