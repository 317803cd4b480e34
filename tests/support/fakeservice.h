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
        int startTimeoutMs = 30000;  // a Python start on two loaded cores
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

    // The offline-file server ("offline" port), as the configuration answer
    // names it: "127.0.0.1:<offline port>".
    int offlinePort() const { return port("offline").value_or(-1); }
    std::string offlineServer() const { return "127.0.0.1:" + std::to_string(offlinePort()); }
    // One request it logged (control "offline_log").
    struct OfflineRequest {
        long long seq = 0;
        std::string method;  // "POST" or "GET"
        std::string fid;
        long long offset = -1;                    // a POST's range value (-1 when absent or not a number)
        long long bodySize = 0;                   // bytes of the request body read
        int status = 0;                           // 0 when no answer was given
        std::optional<std::string> range;         // the "Range" answered
        std::optional<std::string> requestRange;  // the "Range" asked
        long long sent = 0;                       // answer body bytes written
        bool closed = false;                      // cut by close_after
        bool stalled = false;                     // held by stall_after
    };
    // The current password (empty without an answer); setting one answers true when taken.
    std::string offlinePassword();
    bool setOfflinePassword(const std::string& password);
    // The check value of a file id under the current password.
    std::string offlineCheck(const std::string& fid);
    // Bytes held for a file id (nothing when unknown); cut to `held` bytes.
    std::optional<long long> offlineHeld(const std::string& fid);
    bool offlineCut(const std::string& fid, long long held);
    // Stores `bytes` as the stream of `fid` announced at `fsize` bytes (-1: their length).
    bool offlineStore(const std::string& fid, const std::string& bytes, long long fsize = -1);
    // The stream held for `fid` (through a file), or nothing when unknown.
    std::optional<std::string> offlineStream(const std::string& fid);
    // Fault knobs: the members of an "offline_fault" request, e.g.
    // R"("method": "POST", "close_after": 2000000)"; "clear" comes first.
    bool offlineFault(const std::string& knobMembers, bool clear = true);
    // The requests logged (of one file id when given).
    std::vector<OfflineRequest> offlineLog(const std::string& fid = {});

    // One request line (a JSON object, without the line end) and its reply
    // line; empty when the service did not answer within the timeout (a
    // second more for each megabyte of the line). A reply that comes after
    // its wait ran out is passed over by the next request, which still
    // reads its own.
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
    int unanswered_ = 0;   // requests whose reply has not been read yet
    std::mutex controlMutex_;
};

}  // namespace kxtest
