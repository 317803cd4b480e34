#pragma once
// The application state the windows, the stores and the services share: the
// signed-in account and its presence, the lists the core delivers after
// login, the sound and notification switches (mirrored in the user
// defaults), the download folder, the folder layout of the local files, the
// three file-transfer lists with their files, and one instance of each
// service class.
//
// Folders, under the data folder ($XDG_DATA_HOME, else ~/.local/share):
//
//   KX/                      the application folder (mode 0700)
//   KX/cache/                saved accounts, contacts, head images
//   KX/<login name>/         chat history, sessions, chat pictures, the
//                            list files "current.text", "recent.text" and
//                            "session.text"
//
// The login name is one folder name: "/" and NUL become "_", and "", "."
// and ".." give no account folder, so no name leaves the application
// folder. Database and list files are written with mode 0600.
//
// Threads: defualtCenter() and getService() are safe from any thread (two
// threads asking at once for one class get the one instance). The account
// name and JID are read by the stores on their queues and sit behind a
// mutex. Everything else belongs to the main thread: the switches, the
// presence and its observers, the lists and the list files.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/storage/services/kxalertswitches.h"
#include "app/storage/services/kxbaseservice.h"
#include "app/storage/services/kxfiletransfer.h"
#include "platform/value.h"

class BaseNode;
class DiscussNode;
class GroupNode;
class SAASAppNode;

namespace platform {
class UserDefaults;
}

class KXServiceCenter {
public:
    using ObserverToken = std::uint64_t;
    using KindObserver = std::function<void(std::uint64_t kind)>;

    // The process's centre, made once on the standard user defaults; it
    // installs the account folder as the stores' default folder.
    static KXServiceCenter& defualtCenter();

    // A centre on the given user defaults (tests); the process uses
    // defualtCenter(). First-run defaults are written here.
    explicit KXServiceCenter(platform::UserDefaults& defaults);
    ~KXServiceCenter();
    KXServiceCenter(const KXServiceCenter&) = delete;
    KXServiceCenter& operator=(const KXServiceCenter&) = delete;

    // ---- services ----
    // The one instance of the class, made on first request with its plain
    // constructor.
    template <class Service>
    Service* getService() {
        return static_cast<Service*>(
            serviceFor(typeid(Service).name(), [] { return std::unique_ptr<KXBaseService>(new Service()); }));
    }
    // The services in the order they were made.
    std::vector<KXBaseService*> serviceList() const;

    // ---- switches (main thread) ----
    bool isSoundOn() const { return m_isSoundOn; }
    bool isNotificationOn() const { return m_isNotificationOn; }
    bool isGroupSoundOn() const { return m_isGroupSoundOn; }
    bool isGroupNotificationOn() const { return m_isGroupNotificationOn; }
    // Each stores its user default (kxalertswitches.h) and synchronises at
    // once.
    void setIsSoundOn(bool on);
    void setIsNotificationOn(bool on);
    void setIsGroupSoundOn(bool on);
    void setIsGroupNotificationOn(bool on);

    // ---- presence (main thread) ----
    std::uint64_t currentkind() const { return m_currentkind; }
    // Tells the observers, in registration order, of every set, also of an
    // unchanged value: choosing the shown presence again sends it again.
    void setCurrentkind(std::uint64_t kind);
    ObserverToken addCurrentkindObserver(KindObserver observer);
    void removeCurrentkindObserver(ObserverToken token);
    // The image name for the presence: "status_online", "status_away",
    // "status_busy", "status_offline_Click" or "status_hide".
    std::string currentStatusImage() const;
    static std::string statusImageName(std::uint64_t kind);

    // ---- the signed-in account (any thread) ----
    std::string currentLoginUserName() const;
    void setCurrentLoginUserName(std::string name);
    std::string currentJID() const;
    void setCurrentJID(std::string jid);

    // ---- download folder (main thread) ----
    // The field, else the user default "downloadPath", else ~/Downloads.
    std::string downloadDir();
    // Sets the field and the user default (not synchronised).
    void setDownloadDir(std::string path);

    // ---- lists the core delivers (main thread; kept as given) ----
    std::vector<std::shared_ptr<BaseNode>> customcontent;
    std::vector<std::shared_ptr<GroupNode>> grouplist;
    std::vector<std::shared_ptr<DiscussNode>> discusslist;
    std::vector<std::shared_ptr<SAASAppNode>> applist;
    std::vector<std::shared_ptr<SAASAppNode>> appVelalist;

    // ---- folders (any thread) ----
    // <data folder>/KX.
    static std::string appSupportDirectory();
    // <data folder>/KX/cache/ (with the trailing "/"), and without it.
    static std::string globalCacheDirectoryPath();
    static std::string globalCacheDirectory();
    // <data folder>/KX/<name as one folder name>; nullopt for a name that
    // gives none.
    static std::optional<std::string> accountCacheDirectoryWithJID(const std::string& loginName);
    // The account folder of currentLoginUserName (the path form ends in "/").
    std::optional<std::string> currentUserCacheDirectory() const;
    std::optional<std::string> currentUserCacheDirectoryPath() const;
    // <account folder>/revice/.
    static std::optional<std::string> reviceFileDirectoryWithJID(const std::string& loginName);
    // Makes the folder (and its missing parents, 0700) when missing; an
    // existing folder is left alone. A failure (also another item of that
    // name) is alerted through storage::postAlert, on the main loop. True
    // when the folder is there.
    static bool createDirectoryWithURL(const std::string& folder);
    // Makes the application folder and the global cache folder, and makes
    // both private (0700) when they were there already: the core may have
    // made the application folder with the default mode.
    static void initAppSupportAndGlobalCachePath();
    // Computes the account folder of the name; makes nothing.
    std::optional<std::string> initAccountCacheWithJID(const std::string& loginName);

    // ---- file-transfer lists (main thread; loaded on first read) ----
    // Each list is read once, from the account folder of the name signed in
    // at that moment (with no account folder it starts empty); a file that
    // cannot be read gives an empty list. The references stay valid for the
    // centre's life; callers change the lists in place.
    //
    // Rows of the current transfers ("current.text") and of the ended ones
    // ("recent.text", newest first).
    platform::Array& fileTransferList();
    platform::Array& fileTransferRecentList();
    // The open sessions ("session.text": an array of Data items, each the
    // keyed archive of a KXFileTransfer). An item that does not unarchive,
    // or whose description gets no session from
    // KXFileTransferSession::createSessionWithTransfer, keeps its place as a
    // null slot, so sessions and rows stay paired by position.
    std::vector<std::shared_ptr<KXFileTransferSession>>& fileTransferSessionList();
    // A list set here counts as loaded.
    void setFileTransferList(platform::Array list);
    void setFileTransferRecentList(platform::Array list);
    void setFileTransferSessionList(std::vector<std::shared_ptr<KXFileTransferSession>> list);

    // Write a loaded list to its file in the current account folder as an
    // XML property list (temporary file renamed over it, mode 0600; the
    // folder is made when missing) or remove the file when the list is
    // empty. A list never loaded in this run leaves its file alone; with no
    // account folder nothing happens. A null session slot is written as an
    // empty Data item, keeping the positions. Write errors are logged only.
    void saveRecentList();
    void saveCurrentList();
    void saveSessionlist();
    // The three, in that order.
    void save();
    // saveData of every service in creation order, then save().
    void saveData();

    // Part of the interface; nothing calls them.
    std::int64_t GetUnReadCount() const { return 0; }
    void doRegedist() {}
    void unRegedist() {}

private:
    KXBaseService* serviceFor(const std::string& name, const std::function<std::unique_ptr<KXBaseService>()>& make);
    void storeSwitch(bool& field, KXAlertSwitch box, bool on);
    std::optional<std::string> listFilePath(const char* fileName) const;

    platform::UserDefaults& m_defaults;

    // Recursive: a service's constructor may ask for another service.
    mutable std::recursive_mutex m_serviceMutex;
    std::vector<std::unique_ptr<KXBaseService>> m_serviceList;
    std::map<std::string, KXBaseService*> m_serviceDic;

    bool m_isSoundOn = true;
    bool m_isNotificationOn = true;
    bool m_isGroupSoundOn = true;
    bool m_isGroupNotificationOn = true;

    std::uint64_t m_currentkind = 0;
    std::vector<std::pair<ObserverToken, KindObserver>> m_kindObservers;
    ObserverToken m_nextToken = 1;

    mutable std::mutex m_accountMutex;
    std::string m_currentLoginUserName;
    std::string m_currentJID;

    std::string m_downloadDir;

    std::mutex m_listMutex;  // the two row lists' first load
    std::optional<platform::Array> m_fileTransferList;
    std::optional<platform::Array> m_fileTransferRecentList;
    std::optional<std::vector<std::shared_ptr<KXFileTransferSession>>> m_fileTransferSessionList;
};
