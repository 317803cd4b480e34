/*
 * Turns the reply to a queued update-file fetch into a call on the delegate centre. checkForUpdate
 * stores the domain and queues the request; the body comes in through splitHttpReply, which cuts
 * off the head and hands it either to an installed handler or to parseVersionFile. From there
 * readKeys splits the head into strings and decide weighs them against the own build number, both
 * without touching shared state. What is shared is the domain, under m_mutex, and the handler,
 * under a mutex of its own.
 */
#include "core/services/versioncontrol.h"

#include <limits>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/services/curlproxy.h"

namespace versioncontrol_detail {

std::mutex g_updateFileHandlerMutex;
VersionControl::UpdateFileHandler g_updateFileHandler;

// With a start position of 0, rfind can match at index 0 alone, so the rest of the text is not
// searched.
bool beginsWith(const std::string& text, const char* start) { return text.rfind(start, 0) == 0; }

// Whether the ";"-separated list names the domain exactly; empty pieces count,
// so a list ending in ";" also names the empty domain.
bool listNames(const std::string& list, const std::string& domain) {
    std::size_t from = 0;
    while (true) {
        const std::size_t end = list.find(';', from);
        // Compares the whole piece, so a partial name does not match. For "a.com;b.com" and the
        // domain "b.com", the first piece "a.com" fails, from moves to 6, and the last piece runs
        // to the end of the list and matches.
        if (list.compare(from, end == std::string::npos ? std::string::npos : end - from, domain) == 0) return true;
        if (end == std::string::npos) return false;
        from = end + 1;
    }
}

}  // namespace versioncontrol_detail

VersionControl& VersionControl::instance() {
    static VersionControl* const control = new VersionControl();
    return *control;
}

VersionControl::~VersionControl() = default;

void VersionControl::checkForUpdate(const std::string& domain) {
    {
        // The domain is stored before the fetch is queued, so a reply judged through the
        // one-argument splitHttpReply finds this check's domain or a later one. The lock is
        // released before CurlProxy is called.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_domain = domain;
    }
    CurlProxy::instance().requestUpdateFile(GlobalConfig::instance().updateUrl(), domain);
}

std::string VersionControl::domain() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_domain;
}

void VersionControl::splitHttpReply(const std::string& text) { splitHttpReply(text, instance().domain()); }

void VersionControl::splitHttpReply(const std::string& text, const std::string& domain) {
    using namespace versioncontrol_detail;
    UpdateFileHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_updateFileHandlerMutex);
        handler = g_updateFileHandler;
    }
    // Called outside the lock: a handler may replace itself.
    if (handler) {
        // The handler comes before the empty test, so it also receives empty replies, which the
        // update check ignores.
        handler(headOf(text));
        return;
    }
    if (text.empty()) return;
    parseVersionFile(headOf(text), domain);
}

void VersionControl::parseVersionFile(const std::string& head, const std::string& domain) {
    const VersionKeys keys = readKeys(head);
    const Decision decision = decide(keys, GlobalConfig::instance().buildNumber(), domain);
    if (decision == Decision::NoReport) return;
    imXmppDelegateCenter* center = imXmppDelegateCenter::instance();
    if (!center->versionCtrlDelegate()) return;
    if (decision == Decision::UpToDate) {
        center->OnNoNeedUpdate();
    } else {
        center->OnNeedUpdate(keys.downloadurl, decision == Decision::Compulsory);
    }
}

std::string VersionControl::headOf(const std::string& text) {
    std::size_t end = text.find("\r\n\r\n");
    // Tried only when the whole text has no "\r\n\r\n"; a "\n\n" standing earlier than one stays
    // inside the head. If neither occurs, end is npos and substr returns everything.
    if (end == std::string::npos) end = text.find("\n\n");
    return text.substr(0, end);
}

VersionControl::VersionKeys VersionControl::readKeys(const std::string& head) {
    using versioncontrol_detail::beginsWith;
    VersionKeys keys;
    std::string rest = head;
    while (!rest.empty()) {
        // Chosen anew for each line. In "buildno=5\nminbuildno=3\r\n" the first line runs up to
        // the "\r\n", so buildno becomes "5\nminbuildno=3", which toInt32 later rejects.
        const char* separator = rest.find("\r\n") != std::string::npos ? "\r\n" : "\n";
        const std::string line = textBefore(rest, separator);
        rest = textAfter(rest, separator);
        const std::string key = textBefore(line, "=");
        // Splitting at the first "=" keeps later ones in the value: "downloadurl=u?a=1" gives
        // "u?a=1".
        std::string value = textAfter(line, "=");
        // "minbuildno" does not begin with "buildno", so the order only
        // matters for keys such as "buildno_new".
        if (beginsWith(key, "buildno")) {
            keys.buildno = std::move(value);
        } else if (beginsWith(key, "minbuildno")) {
            keys.minbuildno = std::move(value);
        } else if (beginsWith(key, "downloadurl")) {
            keys.downloadurl = std::move(value);
        } else if (beginsWith(key, "updatedomain")) {
            keys.updatedomain = std::move(value);
        }
    }
    return keys;
}

VersionControl::Decision VersionControl::decide(const VersionKeys& keys, std::int32_t ownBuild,
                                                const std::string& domain) {
    if (keys.buildno.empty()) return Decision::NoReport;
    if (!keys.updatedomain.empty() && !versioncontrol_detail::listNames(keys.updatedomain, domain))
        return Decision::NoReport;
    // The lowest build is tested before the newest, so a build under it gets Compulsory without
    // buildno being parsed. With minbuildno 100 and buildno 120, build 90 gives Compulsory, 110
    // Optional and 120 UpToDate.
    if (!keys.minbuildno.empty()) {
        const std::optional<std::int32_t> lowest = toInt32(keys.minbuildno);
        if (!lowest) return Decision::NoReport;
        if (ownBuild < *lowest) return Decision::Compulsory;
    }
    const std::optional<std::int32_t> newest = toInt32(keys.buildno);
    if (!newest) return Decision::NoReport;
    return ownBuild < *newest ? Decision::Optional : Decision::UpToDate;
}

std::optional<std::int32_t> VersionControl::toInt32(const std::string& value) {
    std::size_t at = 0;
    const bool negative = !value.empty() && value[0] == '-';
    if (!value.empty() && (value[0] == '-' || value[0] == '+')) at = 1;
    // Catches both the empty value and a lone sign, which would otherwise pass the loop without a
    // digit and read as 0.
    if (at == value.size()) return std::nullopt;
    // Accumulated as a magnitude in 64 bits; a value past 2^31 fails before
    // it could overflow the accumulator.
    const std::int64_t limit = negative ? -static_cast<std::int64_t>(std::numeric_limits<std::int32_t>::min())
                                        : std::numeric_limits<std::int32_t>::max();
    std::int64_t magnitude = 0;
    for (; at < value.size(); ++at) {
        const char c = value[at];
        if (c < '0' || c > '9') return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) return std::nullopt;
    }
    // The sign is applied in 64 bits, before narrowing, as 2147483648 has no positive 32-bit form:
    // "-2147483648" is accepted, "2147483648" is not.
    return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

std::string VersionControl::textBefore(const std::string& text, const std::string& separator) {
    // A missing separator makes find return npos, which substr takes as the whole text.
    return text.substr(0, text.find(separator));
}

std::string VersionControl::textAfter(const std::string& text, const std::string& separator) {
    const std::size_t at = text.find(separator);
    return at == std::string::npos ? std::string() : text.substr(at + separator.size());
}

// A reply that has already copied the previous handler still calls it after this returns, so
// whatever that handler uses must outlive the call.
void VersionControl::setUpdateFileHandler(UpdateFileHandler handler) {
    std::lock_guard<std::mutex> lock(versioncontrol_detail::g_updateFileHandlerMutex);
    versioncontrol_detail::g_updateFileHandler = std::move(handler);
}
