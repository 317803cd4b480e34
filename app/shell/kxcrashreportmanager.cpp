/*
 * Uploads a pending crash report on a worker thread and has the source purge it afterwards.
 * checkAndSendcrashReport asks the source for a report, handleCrashReportSuccess loads and parses
 * it, and uploadTheCrashReport names it, builds the URL and starts the thread that runs one of the
 * two callbacks. The settings share one mutex: methods copy what they need under it and call the
 * source with the lock released. A setting changed later does not reach an upload already started.
 */
#include "app/shell/kxcrashreportmanager.h"

#include <curl/curl.h>

#include <ctime>
#include <fstream>

#include "app/common/kxformat.h"
#include "core/bridge/globalconfig.h"
#include "core/utility/kxutility.h"

namespace {

// Claims the whole reply as consumed; a smaller count would make libcurl fail the transfer, and
// without a callback the reply would go to standard output.
std::size_t kxCrashDiscard(char*, std::size_t size, std::size_t count, void*) { return size * count; }

// The HTTP status of a POST of body to url, or nothing when no answer came.
std::optional<long> kxCrashPost(const std::string& url, const std::vector<std::uint8_t>& body) {
    CURL* curl = curl_easy_init();
    if (!curl) return std::nullopt;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    // libcurl keeps this pointer without copying, so body must outlive the perform call. The
    // explicit size lets a binary report contain zero bytes.
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, reinterpret_cast<const char*>(body.data()));
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, kxCrashDiscard);
    // Keeps libcurl from using signals for its timeouts, which matters because this runs on a
    // worker thread.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 60L);
    // An empty proxy string also overrides the proxy environment variables.
    curl_easy_setopt(curl, CURLOPT_PROXY, "");
    // The body goes at once, without waiting for "100 Continue".
    curl_slist* headers = curl_slist_append(nullptr, "Expect:");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    std::optional<long> status;
    if (curl_easy_perform(curl) == CURLE_OK) {
        long code = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &code);
        status = code;
    }
    curl_easy_cleanup(curl);
    curl_slist_free_all(headers);
    return status;
}

}  // namespace

KXCrashReportManager& KXCrashReportManager::shareInstance() {
    static KXCrashReportManager manager;
    return manager;
}

KXCrashReportManager::KXCrashReportManager() = default;

KXCrashReportManager::~KXCrashReportManager() {
    // Destroying a joinable std::thread would terminate the process.
    if (m_upload.joinable()) m_upload.join();
}

void KXCrashReportManager::setSource(std::shared_ptr<KXCrashReportSource> source) {
    std::lock_guard lock(m_mutex);
    m_source = std::move(source);
}

void KXCrashReportManager::setEndpoint(std::string baseAddress) {
    std::lock_guard lock(m_mutex);
    m_endpoint = std::move(baseAddress);
}

void KXCrashReportManager::setMachineIdPath(std::string path) {
    std::lock_guard lock(m_mutex);
    m_machineIdPath = std::move(path);
}

void KXCrashReportManager::checkAndSendcrashReport() {
    std::shared_ptr<KXCrashReportSource> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_source;
    }
    if (!source) return;
    if (source->hasPendingCrashReport()) {
        // Purged whether or not the upload succeeds.
        handleCrashReportSuccess([source] { source->purgePendingCrashReport(); },
                                 [source] { source->purgePendingCrashReport(); });
    }
    source->enableCrashReporter();
}

// A report that cannot be loaded or parsed is purged here, and then neither callback runs.
void KXCrashReportManager::handleCrashReportSuccess(Block success, Block failure) {
    std::shared_ptr<KXCrashReportSource> source;
    {
        std::lock_guard lock(m_mutex);
        source = m_source;
    }
    if (!source) return;
    const auto data = source->loadPendingCrashReportData();
    if (!data || !source->parseCrashReport(*data)) {
        source->purgePendingCrashReport();
        return;
    }
    uploadTheCrashReport(*data, std::move(success), std::move(failure));
}

void KXCrashReportManager::uploadTheCrashReport(const std::vector<std::uint8_t>& data, Block success, Block failure) {
    // Made before the lock is taken, because crashFileName locks the same non-recursive mutex.
    const std::string name = crashFileName();
    std::lock_guard lock(m_mutex);
    const std::string url = m_endpoint.empty() ? std::string() : m_endpoint + uploadPath(name, data.size());
    // Assigning over a joinable thread would terminate the process, so a second upload first waits
    // for the previous one. The mutex is held meanwhile, so callbacks must not call methods that
    // lock it.
    if (m_upload.joinable()) m_upload.join();
    // The report is captured by copy, since the caller's vector may be gone before the worker
    // reads it.
    m_upload = std::thread([url, data, success = std::move(success), failure = std::move(failure)] {
        const std::optional<long> status = url.empty() ? std::nullopt : kxCrashPost(url, data);
        // An absent status never equals 200, so a missing endpoint or answer counts as failure.
        if (status == 200) {
            if (success) success();
        } else if (failure) {
            failure();
        }
    });
}

std::string KXCrashReportManager::uploadPath(const std::string& name, std::size_t size) {
    const std::string check = stringMD5(name + kCheckSalt);
    return KXFormat::format("/?ver=%@&check=%@&fid=%@&fsize=%ld&range=%d", {"1", check, name, size, 0});
}

std::string KXCrashReportManager::crashFileName() {
    std::string machineIdPath;
    std::shared_ptr<KXCrashReportSource> source;
    {
        std::lock_guard lock(m_mutex);
        machineIdPath = m_machineIdPath;
        source = m_source;
    }
    std::string machineId;
    // Reads one word, which leaves out the file's trailing newline.
    std::ifstream(machineIdPath) >> machineId;
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    const std::string extension = source ? source->reportFileExtension() : std::string();
    return machineId + "-" + stamp + "-" + std::to_string(GlobalConfig::instance().buildNumber()) + "." + extension;
}
