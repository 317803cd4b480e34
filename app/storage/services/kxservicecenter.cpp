/*
 * Keeps the state shared by the process and moves part of it to and from disk. Switches and the
 * download path go through the user defaults, while the three transfer lists are property lists in
 * a folder derived from the login name each time a path is needed. A list is loaded on first
 * access and then lives in memory until a save writes it back, so the login name has to be set
 * before a list is first read. Services are built on demand and kept until the centre is
 * destroyed. Separate mutexes guard the services, the account strings and the two row lists;
 * presence, switches, download folder and session list have none and rely on staying on one
 * thread.
 */
#include "app/storage/services/kxservicecenter.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/storage/kxcoredatastorage.h"
#include "app/storage/storagelog.h"
#include "core/utility/kxcachefiledata.h"
#include "core/utility/kxutility.h"
#include "platform/files.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "platform/userdefaults.h"

namespace fs = std::filesystem;

namespace service_center_detail {

// These strings name data already stored on users' machines: changing one makes the earlier
// setting or list unreachable.
const char* const kDownloadPathKey = "downloadPath";
const char* const kCurrentListFile = "current.text";
const char* const kRecentListFile = "recent.text";
const char* const kSessionListFile = "session.text";

// A missing file, a file that does not parse and a property list whose root is no array all give
// nullopt, so loaders need only one fallback.
std::optional<platform::Array> readArrayFile(const std::string& path) {
    std::error_code error;
    // Checked before opening because opening a FIFO for reading would block until a writer
    // appears. The error_code form reports a failed lookup as false instead of throwing.
    if (!fs::is_regular_file(path, error)) return std::nullopt;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string bytes;
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        // A signal can interrupt the read before it delivers bytes; that is no end of file, so the
        // read is repeated. Zero is the end.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    auto value = platform::readPropertyList(bytes);
    if (!value || !value->isArray()) return std::nullopt;
    return std::move(*value->asArray());
}

// Removing a file that is already gone counts as done, and the error_code form keeps a failure
// from throwing into the save.
void removeFile(const std::string& path) {
    std::error_code ignored;
    fs::remove(path, ignored);
}

}  // namespace service_center_detail

// --- creation ----------------------------------------------------------------

KXServiceCenter& KXServiceCenter::defualtCenter() {
    // Never destroyed: the stores' queues may ask for the account folder
    // while the process exits.
    static KXServiceCenter* const center = [] {
        // The provider captures the pointer, not defualtCenter(): the static is still being
        // initialised here, and calling back into that function from its own initialiser is
        // undefined.
        auto* made = new KXServiceCenter(platform::UserDefaults::standardUserDefaults());
        KXCoreDataStorage::setAccountFolderProvider([made] { return made->currentUserCacheDirectory(); });
        return made;
    }();
    return *center;
}

// First-run defaults are written before the four fields are read, so a new user starts with the
// switches on.
KXServiceCenter::KXServiceCenter(platform::UserDefaults& defaults) : m_defaults(defaults) {
    // Done at construction so that it precedes the unarchiving of KXFileTransfer items in
    // fileTransferSessionList().
    KXFileTransfer::registerCodingClass();
    for (const KXAlertSwitchKey& entry : kKXAlertSwitchKeys) {
        // Tests for absence, not for false: a switch the user turned off is stored as false, is
        // skipped here and is read back as false below.
        if (m_defaults.objectForKey(entry.key).isAbsent()) {
            m_defaults.setBool(true, entry.key);
            m_defaults.synchronize();
        }
    }
    m_isSoundOn = m_defaults.boolForKey(kxAlertSwitchKey(KXAlertSwitch::Sound));
    m_isNotificationOn = m_defaults.boolForKey(kxAlertSwitchKey(KXAlertSwitch::Notification));
    m_isGroupSoundOn = m_defaults.boolForKey(kxAlertSwitchKey(KXAlertSwitch::GroupSound));
    m_isGroupNotificationOn = m_defaults.boolForKey(kxAlertSwitchKey(KXAlertSwitch::GroupNotification));
}

KXServiceCenter::~KXServiceCenter() = default;

// --- services ----------------------------------------------------------------

KXBaseService* KXServiceCenter::serviceFor(const std::string& name,
                                           const std::function<std::unique_ptr<KXBaseService>()>& make) {
    // Held while the service is constructed, so a second thread asking for the same class waits
    // and then finds it in the map.
    std::lock_guard lock(m_serviceMutex);
    if (auto it = m_serviceDic.find(name); it != m_serviceDic.end()) return it->second;
    // The map has no entry during construction. If constructing A requests B, B is registered
    // first and so stands before A in m_serviceList, which is also the order saveData() follows.
    std::unique_ptr<KXBaseService> service = make();
    // A constructor that asked for this very class made it already.
    if (auto it = m_serviceDic.find(name); it != m_serviceDic.end()) return it->second;
    KXBaseService* raw = service.get();
    // The list owns the service and the map only points to it. Growth of the vector moves the
    // unique_ptrs, not the services, so pointers handed out stay valid.
    m_serviceList.push_back(std::move(service));
    m_serviceDic.emplace(name, raw);
    return raw;
}

// Returns a copy so the caller can walk the services without holding the mutex. Services are not
// removed before the centre goes, which keeps the pointers usable.
std::vector<KXBaseService*> KXServiceCenter::serviceList() const {
    std::lock_guard lock(m_serviceMutex);
    std::vector<KXBaseService*> list;
    list.reserve(m_serviceList.size());
    for (const auto& service : m_serviceList) list.push_back(service.get());
    return list;
}

// --- switches ----------------------------------------------------------------

void KXServiceCenter::storeSwitch(bool& field, KXAlertSwitch box, bool on) {
    // The field serves the getters and the default serves the next start; both change here so they
    // cannot drift apart.
    field = on;
    m_defaults.setBool(on, kxAlertSwitchKey(box));
    m_defaults.synchronize();
}

void KXServiceCenter::setIsSoundOn(bool on) { storeSwitch(m_isSoundOn, KXAlertSwitch::Sound, on); }
void KXServiceCenter::setIsNotificationOn(bool on) { storeSwitch(m_isNotificationOn, KXAlertSwitch::Notification, on); }
void KXServiceCenter::setIsGroupSoundOn(bool on) { storeSwitch(m_isGroupSoundOn, KXAlertSwitch::GroupSound, on); }
void KXServiceCenter::setIsGroupNotificationOn(bool on) {
    storeSwitch(m_isGroupNotificationOn, KXAlertSwitch::GroupNotification, on);
}

// --- presence ----------------------------------------------------------------

void KXServiceCenter::setCurrentkind(std::uint64_t kind) {
    // Stored before the observers run, so one that calls currentkind() sees the new value.
    m_currentkind = kind;
    // A copy: an observer may add or remove observers.
    const auto observers = m_kindObservers;
    // Changes made during the round take effect at the next one: an observer removed by an earlier
    // one is still called here, and one just added is not.
    for (const auto& [token, observer] : observers) {
        (void)token;
        // Calling an empty std::function throws, which would cut off the observers after it.
        if (observer) observer(kind);
    }
}

KXServiceCenter::ObserverToken KXServiceCenter::addCurrentkindObserver(KindObserver observer) {
    // Tokens count up from 1 and are not reused after removal, so an old token cannot remove a
    // later observer, and 0 is never handed out.
    const ObserverToken token = m_nextToken++;
    m_kindObservers.emplace_back(token, std::move(observer));
    return token;
}

void KXServiceCenter::removeCurrentkindObserver(ObserverToken token) {
    // An unknown or already removed token matches nothing and is harmless.
    std::erase_if(m_kindObservers, [token](const auto& entry) { return entry.first == token; });
}

std::string KXServiceCenter::statusImageName(std::uint64_t kind) {
    // 3 and 5 share one image. Unlisted values fall to "status_online", including 0, which
    // m_currentkind holds until a presence is set.
    switch (kind) {
    case 1: return "status_online";
    case 3:
    case 5: return "status_away";
    case 4: return "status_busy";
    case 6: return "status_offline_Click";
    case 255: return "status_hide";
    default: return "status_online";
    }
}

std::string KXServiceCenter::currentStatusImage() const { return statusImageName(m_currentkind); }

// --- account -----------------------------------------------------------------

std::string KXServiceCenter::currentLoginUserName() const {
    // Returns a copy made under the lock; a reference could be read while another thread replaces
    // the string.
    std::lock_guard lock(m_accountMutex);
    return m_currentLoginUserName;
}

void KXServiceCenter::setCurrentLoginUserName(std::string name) {
    // Does not touch the transfer lists: one already loaded stays in memory and is not read again
    // for the new name.
    std::lock_guard lock(m_accountMutex);
    m_currentLoginUserName = std::move(name);
}

std::string KXServiceCenter::currentJID() const {
    std::lock_guard lock(m_accountMutex);
    return m_currentJID;
}

void KXServiceCenter::setCurrentJID(std::string jid) {
    std::lock_guard lock(m_accountMutex);
    m_currentJID = std::move(jid);
}

// --- download folder -----------------------------------------------------------

std::string KXServiceCenter::downloadDir() {
    // An empty field means not resolved yet. After setDownloadDir("") the next call looks again,
    // finds the stored empty string, treats it as unset and takes the desktop's folder.
    if (m_downloadDir.empty()) {
        const auto stored = m_defaults.stringForKey(service_center_detail::kDownloadPathKey);
        // Unset: the desktop's download folder (XDG_DOWNLOAD_DIR of
        // user-dirs.dirs, else ~/Downloads).
        m_downloadDir =
            stored && !stored->empty() ? *stored : downloadsFolder().value_or(platform::homeFolder() + "/Downloads");
    }
    return m_downloadDir;
}

void KXServiceCenter::setDownloadDir(std::string path) {
    m_downloadDir = std::move(path);
    // Uses the field because `path` has been moved from.
    m_defaults.setObject(platform::Value(m_downloadDir), service_center_detail::kDownloadPathKey);
}

// --- folders -------------------------------------------------------------------

std::string KXServiceCenter::appSupportDirectory() { return KXCoreDataStorage::applicationDirectory(); }

std::string KXServiceCenter::globalCacheDirectory() { return KXCoreDataStorage::globalCacheDirectory(); }

std::string KXServiceCenter::globalCacheDirectoryPath() { return globalCacheDirectory() + "/"; }

std::optional<std::string> KXServiceCenter::accountCacheDirectoryWithJID(const std::string& loginName) {
    const auto name = KXCacheFileData::bundleFolderName(loginName);
    if (!name) return std::nullopt;
    return appSupportDirectory() + "/" + *name;
}

std::optional<std::string> KXServiceCenter::currentUserCacheDirectory() const {
    // The name is copied under the account mutex and the path is built from the copy, which lets
    // the stores' queues call this through the provider.
    return accountCacheDirectoryWithJID(currentLoginUserName());
}

std::optional<std::string> KXServiceCenter::currentUserCacheDirectoryPath() const {
    auto folder = currentUserCacheDirectory();
    if (folder) *folder += "/";
    return folder;
}

std::optional<std::string> KXServiceCenter::reviceFileDirectoryWithJID(const std::string& loginName) {
    auto folder = accountCacheDirectoryWithJID(loginName);
    // "revice" is the folder's name on disk, so a corrected spelling would point to a different
    // folder.
    if (folder) *folder += "/revice/";
    return folder;
}

bool KXServiceCenter::createDirectoryWithURL(const std::string& folder) {
    // Posts the alert and returns false, so each failure below is a single return.
    const auto refused = [&folder](const std::string& why) {
        storage::Alert alert;
        alert.kind = storage::Alert::Kind::FolderUnusable;
        alert.path = folder;
        alert.folder = folder;
        alert.detail = why;
        storage::postAlert(alert);
        return false;
    };
    std::error_code error;
    // Follows symbolic links, so a link to a directory counts as an existing folder.
    const fs::file_status status = fs::status(folder, error);
    if (fs::is_directory(status)) return true;
    if (!error && fs::exists(status)) return refused("another item has its name");
    // A folder that does not exist yet can be reported as no_such_file_or_directory, the normal
    // case that goes on to creation. Other errors, such as a parent that may not be searched, stop
    // here.
    if (error && error != std::errc::no_such_file_or_directory) return refused(error.message());
    // Every folder made here is private to the user.
    if (!KXCacheFileData::createPrivateDirectoryAtPath(folder, &error)) return refused(error.message());
    return true;
}

void KXServiceCenter::initAppSupportAndGlobalCachePath() {
    // The application folder comes first because the cache folder lies inside it; if it fails, the
    // second is not tried.
    for (const std::string& folder : {appSupportDirectory(), globalCacheDirectory()}) {
        if (!createDirectoryWithURL(folder)) return;
        // Only a real folder: the target of a symbolic link is not ours.
        std::error_code ignored;
        if (fs::symlink_status(folder, ignored).type() == fs::file_type::directory)
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::replace, ignored);
    }
}

std::optional<std::string> KXServiceCenter::initAccountCacheWithJID(const std::string& loginName) {
    return accountCacheDirectoryWithJID(loginName);
}

// --- file-transfer lists --------------------------------------------------------

std::optional<std::string> KXServiceCenter::listFilePath(const char* fileName) const {
    // nullopt makes loaders keep their empty list and savers return without writing.
    auto folder = currentUserCacheDirectory();
    if (!folder) return std::nullopt;
    return *folder + "/" + fileName;
}

platform::Array& KXServiceCenter::fileTransferList() {
    // The account mutex is taken inside this lock, through listFilePath(). Code holding
    // m_accountMutex must not come here, or the two could deadlock. The lock covers the load only,
    // not later use of the returned reference.
    std::lock_guard lock(m_listMutex);
    if (!m_fileTransferList) {
        // Filled before the file is tried, so a missing folder or unreadable file still counts as
        // loaded and the disk is not read at every call.
        m_fileTransferList.emplace();
        if (auto path = listFilePath(service_center_detail::kCurrentListFile))
            if (auto rows = service_center_detail::readArrayFile(*path)) *m_fileTransferList = std::move(*rows);
    }
    return *m_fileTransferList;
}

platform::Array& KXServiceCenter::fileTransferRecentList() {
    std::lock_guard lock(m_listMutex);
    if (!m_fileTransferRecentList) {
        m_fileTransferRecentList.emplace();
        if (auto path = listFilePath(service_center_detail::kRecentListFile))
            if (auto rows = service_center_detail::readArrayFile(*path)) *m_fileTransferRecentList = std::move(*rows);
    }
    return *m_fileTransferRecentList;
}

std::vector<std::shared_ptr<KXFileTransferSession>>& KXServiceCenter::fileTransferSessionList() {
    // No lock here, unlike the two row lists.
    if (!m_fileTransferSessionList) {
        m_fileTransferSessionList.emplace();
        const auto path = listFilePath(service_center_detail::kSessionListFile);
        const auto items = path ? service_center_detail::readArrayFile(*path) : std::nullopt;
        if (items) {
            for (const platform::Value& item : *items) {
                std::shared_ptr<KXFileTransferSession> session;
                // Empty Data is what saveSessionlist() writes for a slot without a session. Items
                // A, empty, C load as A, null, C, so C is still at index 2.
                if (const platform::Data* data = item.asData(); data && !data->empty()) {
                    const std::string bytes(data->begin(), data->end());
                    // The cast gives null when the archive yields nothing or an object of another
                    // class; the slot then stays null.
                    auto transfer = std::dynamic_pointer_cast<KXFileTransfer>(
                        platform::KeyedUnarchiver::unarchiveObjectWithData(bytes));
                    if (transfer) session = KXFileTransferSession::createSessionWithTransfer(transfer);
                }
                // A damaged item keeps its place, so rows and sessions stay
                // paired by position.
                m_fileTransferSessionList->push_back(std::move(session));
            }
        }
    }
    return *m_fileTransferSessionList;
}

void KXServiceCenter::setFileTransferList(platform::Array list) {
    std::lock_guard lock(m_listMutex);
    // Assigning to a loaded optional replaces the array in place: references from
    // fileTransferList() see the new rows, but references to single rows do not survive.
    m_fileTransferList = std::move(list);
}

void KXServiceCenter::setFileTransferRecentList(platform::Array list) {
    std::lock_guard lock(m_listMutex);
    m_fileTransferRecentList = std::move(list);
}

void KXServiceCenter::setFileTransferSessionList(std::vector<std::shared_ptr<KXFileTransferSession>> list) {
    m_fileTransferSessionList = std::move(list);
}

namespace service_center_detail {

// Shared by the three savers. An empty list removes its file, which the next load reads as an
// empty list again.
void saveArray(const std::optional<std::string>& path, const platform::Array& list) {
    if (!path) return;
    if (list.empty()) {
        removeFile(*path);
        return;
    }
    // The list is converted in full before the disk is touched, so a value that cannot be written
    // leaves the previous file as it was.
    const auto bytes = platform::writePropertyList(platform::Value(list), platform::PlistFormat::Xml);
    if (!bytes) {
        storage::log("cannot write " + *path + ": the list holds a value a property list cannot carry");
        return;
    }
    const std::string folder = fs::path(*path).parent_path().string();
    // No log on failure, as createDirectoryWithURL() has already posted an alert.
    if (!KXServiceCenter::createDirectoryWithURL(folder)) return;
    if (!platform::writeFileAtomically(*path, *bytes))
        storage::log("cannot write " + *path + ": " + std::strerror(errno));
}

}  // namespace service_center_detail

void KXServiceCenter::saveRecentList() {
    // The list is copied under the lock and written after its release, so slow file work does not
    // hold up other users of the mutex. A list not loaded copies as nullopt and is skipped.
    std::optional<platform::Array> list;
    {
        std::lock_guard lock(m_listMutex);
        list = m_fileTransferRecentList;
    }
    if (list) service_center_detail::saveArray(listFilePath(service_center_detail::kRecentListFile), *list);
}

void KXServiceCenter::saveCurrentList() {
    std::optional<platform::Array> list;
    {
        std::lock_guard lock(m_listMutex);
        list = m_fileTransferList;
    }
    if (list) service_center_detail::saveArray(listFilePath(service_center_detail::kCurrentListFile), *list);
}

void KXServiceCenter::saveSessionlist() {
    // Tests the field directly, since fileTransferSessionList() would load the file just to write
    // it back.
    if (!m_fileTransferSessionList) return;
    platform::Array items;
    items.reserve(m_fileTransferSessionList->size());
    for (const auto& session : *m_fileTransferSessionList) {
        platform::Data data;
        if (session && session->fileTransfer()) {
            // A transfer that cannot be archived leaves the item empty, and it loads as a null
            // slot.
            if (auto bytes = platform::KeyedArchiver::archivedData(session->fileTransfer()))
                data.assign(bytes->begin(), bytes->end());
        }
        // An empty item keeps the place of a session that has none.
        items.emplace_back(std::move(data));
    }
    service_center_detail::saveArray(listFilePath(service_center_detail::kSessionListFile), items);
}

void KXServiceCenter::save() {
    saveRecentList();
    saveCurrentList();
    saveSessionlist();
}

void KXServiceCenter::saveData() {
    // Services go first, so a change one makes to a transfer list while saving still reaches the
    // files. The loop runs over a copy: a service first made during it is not visited.
    for (KXBaseService* service : serviceList()) service->saveData();
    save();
}
