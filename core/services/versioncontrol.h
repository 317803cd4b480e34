#pragma once
// The update check: fetches the update file through the picture worker,
// reads the version keys at its head and tells the version delegate whether
// a newer build exists (OnNeedUpdate:force:) or not (OnNoNeedUpdate).
//
// The update file's head is a block of "key=value" lines that ends at the
// file's first "\r\n\r\n" (else its first "\n\n", else its end). Keys are
// known by their beginning, case-sensitively and tested in this order:
// "buildno" (newest build), "minbuildno" (lowest build that may go on
// without updating), "downloadurl", "updatedomain" (";"-separated mail
// domains the update is offered to; empty means all). A later line replaces
// an earlier one of the same meaning; values are taken as they stand.
//
// Threads: checkForUpdate runs on the main thread; the reply is read on the
// picture worker's thread; the reports reach the delegate on the main thread
// through imXmppDelegateCenter, and only while a version delegate is set.
// The account domain of the latest check is kept under the class's one lock,
// as it is written on the main thread and read on the worker.
//
// A check ends with at most one report, and with none when the fetch fails
// (no connection, time-out, a body over the worker's cap), when the head has
// no "buildno", when the account's domain is not on the list, or when a
// number the decision needs is not a whole 32-bit integer. A reply is read
// whatever its HTTP status: an error page or the service's not-found answer
// simply has no "buildno" line. Nothing is retried or cached.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

class VersionControl {
public:
    // Receives the head of each reply instead of the update check. Installed
    // by peers and tests that want the cut text itself.
    using UpdateFileHandler = std::function<void(const std::string& updateFile)>;

    // The head's values by meaning; a key that is not there reads as empty.
    struct VersionKeys {
        std::string buildno;
        std::string minbuildno;
        std::string downloadurl;
        std::string updatedomain;
    };

    // The outcome of a head for one build and domain.
    enum class Decision {
        NoReport,    // nothing to say (missing or unreadable number, domain not listed)
        UpToDate,    // OnNoNeedUpdate
        Optional,    // OnNeedUpdate:force: with force false
        Compulsory,  // OnNeedUpdate:force: with force true
    };

    // The one instance of the process, made on the first call from whichever
    // thread comes first. Never destroyed: the worker may still read a reply
    // while the process ends.
    static VersionControl& instance();

    virtual ~VersionControl();
    VersionControl(const VersionControl&) = delete;
    VersionControl& operator=(const VersionControl&) = delete;

    // Remembers the account's mail domain (empty while no one is logged in)
    // and queues the fetch of GlobalConfig's update URL on the picture worker.
    // Returns at once.
    void checkForUpdate(const std::string& domain);
    // The domain of the latest check.
    std::string domain() const;

    // The worker's entry for a fetched body: judged with the domain of the
    // latest check.
    static void splitHttpReply(const std::string& text);
    // The same for a fetch that carried its own domain with the request, so
    // that a later check cannot change the domain a reply is judged with.
    static void splitHttpReply(const std::string& text, const std::string& domain);

    // Reads the head and raises at most one report (see decide()), with the
    // own build number of GlobalConfig at this moment.
    static void parseVersionFile(const std::string& head, const std::string& domain);

    // The head of a reply: the text before its first "\r\n\r\n", else before
    // its first "\n\n", else the whole text.
    static std::string headOf(const std::string& text);
    // The values of a head. A line ends at the first "\r\n" of the rest, or
    // at its first "\n" only when the rest holds no "\r\n" at all, so LF-only
    // lines in front of a CR LF read as one line. A line is split at its
    // first "="; a line without one is all key.
    static VersionKeys readKeys(const std::string& head);
    static Decision decide(const VersionKeys& keys, std::int32_t ownBuild, const std::string& domain);
    // A whole value that is an optional sign followed by decimal digits and
    // fits a signed 32-bit integer; nothing otherwise (blanks included).
    static std::optional<std::int32_t> toInt32(const std::string& value);

    // The part before the first occurrence of the separator (the whole text
    // when it does not occur), and the part after it (empty when it does not
    // occur).
    static std::string textBefore(const std::string& text, const std::string& separator);
    static std::string textAfter(const std::string& text, const std::string& separator);

    // Replaces the handler; an empty one gives the replies back to the update
    // check.
    static void setUpdateFileHandler(UpdateFileHandler handler);

private:
    VersionControl() = default;

    mutable std::mutex m_mutex;  // guards m_domain
    std::string m_domain;
};
