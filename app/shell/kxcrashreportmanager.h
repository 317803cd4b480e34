#pragma once
// Sends a pending crash report to the crash collection endpoint. Nothing in
// the client starts it, and there is no crash-report source on Linux yet:
// the source is an interface that a reporter would implement.
//
// The upload is an HTTP POST of the raw report to
//   <endpoint>/?ver=1&check=<MD5(name + salt)>&fid=<name>&fsize=<bytes>&range=0
// where name is crashFileName(); status 200 is success, anything else (or no
// answer) failure. The report is purged either way.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

class KXCrashReportSource {
public:
    virtual ~KXCrashReportSource() = default;
    virtual bool hasPendingCrashReport() = 0;
    virtual std::optional<std::vector<std::uint8_t>> loadPendingCrashReportData() = 0;
    virtual bool parseCrashReport(const std::vector<std::uint8_t>& data) = 0;
    virtual void purgePendingCrashReport() = 0;
    virtual void enableCrashReporter() = 0;
    // Without the dot, for instance "plcrash".
    virtual std::string reportFileExtension() = 0;
};

class KXCrashReportManager {
public:
    using Block = std::function<void()>;

    static KXCrashReportManager& shareInstance();
    KXCrashReportManager();
    // Waits for an upload under way.
    ~KXCrashReportManager();
    KXCrashReportManager(const KXCrashReportManager&) = delete;
    KXCrashReportManager& operator=(const KXCrashReportManager&) = delete;

    static constexpr const char* kCheckSalt = "Rfmtzk748";

    void setSource(std::shared_ptr<KXCrashReportSource> source);
    // The collection endpoint, "http://host:8888"; without one every upload fails.
    void setEndpoint(std::string baseAddress);
    // Where the machine identifier is read (tests); default /etc/machine-id.
    void setMachineIdPath(std::string path);

    void checkAndSendcrashReport();
    void handleCrashReportSuccess(Block success, Block failure);
    // The request runs on a worker thread; success or failure runs there.
    void uploadTheCrashReport(const std::vector<std::uint8_t>& data, Block success, Block failure);
    // "<machine id>-<yyyyMMddHHmmss>-<build>.<extension>"; the machine id is
    // empty when it cannot be read.
    std::string crashFileName();
    // The request path for a report of that name and size.
    static std::string uploadPath(const std::string& name, std::size_t size);

private:
    std::mutex m_mutex;  // the fields below
    std::shared_ptr<KXCrashReportSource> m_source;
    std::string m_endpoint;
    std::string m_machineIdPath = "/etc/machine-id";
    std::thread m_upload;
};
