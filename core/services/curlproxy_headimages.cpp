// CurlProxy's head images and application icons, their If-Modified-Since
// line, and the update-file fetch.
#include <sys/stat.h>

#include <ctime>

#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"
#include "core/services/versioncontrol.h"
#include "core/utility/trace.h"

using namespace curlproxy_detail;

// Fetches small files over HTTP: head images and application icons into their cache folders, and
// the update file for VersionControl. downloadHeadImage picks folder and suffix by kind, and
// ifModifiedSince turns the cached copy's modification time into a request condition, so an
// unchanged image need not be sent again. Only a non-empty 200 reply replaces the copy, and the
// new image is reported after it has been written. runFetches is separate: it takes one task from
// the queue and passes the reply text on.
std::string CurlProxy::ifModifiedSince(const std::string& path) {
    struct stat info;
    if (path.empty() || ::stat(path.c_str(), &info) != 0) return {};
    std::tm utc{};
    const std::time_t seconds = info.st_mtim.tv_sec;
    if (!::gmtime_r(&seconds, &utc)) return {};
    static const char* const kWeekdays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The names come from fixed English tables, so the process locale cannot change the header. A
    // modification time of 0 gives "If-Modified-Since:Thu, 1 Jan 1970 00:00:00 GMT".
    return "If-Modified-Since:" + std::string(kWeekdays[utc.tm_wday]) + ", " + std::to_string(utc.tm_mday) + " " +
           kMonths[utc.tm_mon] + " " + std::to_string(utc.tm_year + 1900) + " " + padNumber(utc.tm_hour, 2) + ":" +
           padNumber(utc.tm_min, 2) + ":" + padNumber(utc.tm_sec, 2) + " GMT";
}

void CurlProxy::downloadHeadImage(const HeadImageTask& task, const Settings& settings) {
    const GlobalConfig& config = GlobalConfig::instance();
    std::string folder;
    const char* suffix = "";
    switch (task.kind) {
    case BigHead:
        folder = config.bigHeadPath();
        suffix = ".big.png";
        break;
    case SmallHead:
        folder = config.smallHeadPath();
        suffix = ".small.png";
        break;
    case SmallAppIcon:
        folder = config.appIconPath();
        suffix = ".small.app.png";
        break;
    case BigAppIcon:
        folder = config.appIconPath();
        suffix = ".big.app.png";
        break;
    default: return;  // no file to write it to
    }
    const std::optional<std::string> host = urlHostOf(config.headPhotoServer());
    // The user name becomes part of the file name below, so it has to pass before any path is
    // built from it.
    if (!host || !isSafeFileName(task.user)) {
        kxTrace("head image refused: " + task.user);
        return;
    }
    const std::string url = "http://" + *host +
                            "/img/ImageDownload?usr=" + percentEncode(GlobalConfig::jidToUser(task.user)) +
                            "&w=" + std::to_string(task.width) + "&h=" + std::to_string(task.height);
    const std::string path = localPathOf(folder + task.user + suffix);
    Transfer transfer(url, settings.transferTimeout, settings.headImageLimit);
    // Without a cached file the condition is empty and the request goes out unconditionally.
    const std::string condition = ifModifiedSince(path);
    if (!condition.empty()) transfer.addHeader(condition);
    // Anything but a new image leaves the cached one as it is: an empty one
    // would be kept for ever, as later requests ask only for a newer copy.
    if (!transfer.perform() || transfer.status() != 200 || transfer.body().empty()) return;
    if (!writeFileAtomically(path, transfer.body())) {
        kxTrace("head image not written: " + path);
        return;
    }
    reportHeadPicDownload(task.user, task.kind);
}

// False means that the queue was empty. A transfer that fails still gives true, because its task
// has been taken, and it is not queued again here.
bool CurlProxy::runFetches() {
    auto task = takeFirst(fetchTasks);
    if (!task) return false;
    const Settings current = settings();
    Transfer transfer(task->url, current.transferTimeout, current.updateFileLimit);
    // Whatever the status: the reader of the update file judges the text.
    if (!transfer.perform()) return true;
    if (task->domain)
        VersionControl::splitHttpReply(transfer.body(), *task->domain);
    else
        VersionControl::splitHttpReply(transfer.body());
    return true;
}
