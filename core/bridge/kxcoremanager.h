#pragma once
// The process-wide owner of the core's threading and of the login values that
// the application and the core share: five serial work queues, the 50 ms
// heartbeat on the main loop that posts the proxy's step to the proxy queue,
// and the account name, presence, own user node and roster flags.
//
// Every property is safe to read and write from any thread; getters return
// copies.
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/bridge/rostermap.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/mainloop.h"
#include "platform/value.h"

class BaseNode;

class KXCoreManager : public std::enable_shared_from_this<KXCoreManager> {
public:
    using QueueRef = std::shared_ptr<KXDispatchQueue>;
    using HeartBeatStep = std::function<void()>;
    // Asked on the main thread at each tick: whether the step has anything to
    // do. It must be cheap and safe beside the step running on the proxy
    // queue; a wrong "yes" costs one empty step, so it may err that way.
    using HeartBeatDue = std::function<bool()>;

    ~KXCoreManager();
    KXCoreManager(const KXCoreManager&) = delete;
    KXCoreManager& operator=(const KXCoreManager&) = delete;

    // The process's manager, made once (also under concurrent first calls);
    // returns only after its socket and default queues ran a first closure.
    // It lives for the process.
    static std::shared_ptr<KXCoreManager> sharedInstance();
    // A manager of its own (tests): the five queues made and ready as above,
    // the heartbeat start posted to the installed main loop.
    static std::shared_ptr<KXCoreManager> init();

    void initializeInstance();
    void uninitializeInstance();
    void installAllVariables() {}
    void uninstallAllVariables() {}

    static std::string objectcKey(const void* object);
    static std::string pointerKey(const void* pointer);

    // Heartbeat. The no-argument forms post to the main queue; the forms with
    // the ignored argument run on the main thread.
    void startHeartBeating();
    void startHeartBeating(const void* ignored);
    void stopHeartBeating();
    void stopHeartBeating(const void* ignored);
    void heartBeat(platform::MainLoop::TimerId timer);
    void alertMessageWithException(const std::exception& exception);
    // What each tick runs on the proxy queue; a no-op until the proxy sets it.
    // With `due`, a tick posts the step only when `due` answers yes, so an
    // idle login wakes no thread but the main one.
    void setHeartBeatStep(HeartBeatStep step, HeartBeatDue due = {});
    // How many steps the ticks have posted to the proxy queue.
    std::uint64_t heartBeatPostCount() const { return m_heartBeatPosts.load(); }
    bool isInvalidate() const { return m_isInvalidate.load(); }
    platform::MainLoop::TimerId mTimer() const { return m_mTimer.load(); }

    // UUID texts.
    static std::string generateUUID();
    static std::string generateShortUUID();
    static bool stringIsGenerateUUID(const std::optional<std::string>& text);

    // Login values.
    std::int64_t status() const { return m_status.load(); }
    void setStatus(std::int64_t v) { m_status.store(v); }
    bool isLoginUser() const { return m_isLoginUser.load(); }
    void setIsLoginUser(bool v) { m_isLoginUser.store(v); }
    std::optional<std::string> userName() const;
    void setUserName(std::optional<std::string> v);
    std::optional<std::string> password() const;
    void setPassword(std::optional<std::string> v);
    std::shared_ptr<BaseNode> m_userNode() const;
    void setM_userNode(std::shared_ptr<BaseNode> v);
    std::int32_t m_netState() const { return m_netStateValue.load(); }
    void setM_netState(std::int32_t v) { m_netStateValue.store(v); }
    std::int32_t userPresence() const { return m_userPresence.load(); }
    void setUserPresence(std::int32_t v) { m_userPresence.store(v); }
    std::int32_t wantsPresence() const { return m_wantsPresence.load(); }
    void setWantsPresence(std::int32_t v) { m_wantsPresence.store(v); }
    std::int32_t currentPresence() const { return m_currentPresence.load(); }
    void setCurrentPresence(std::int32_t v) { m_currentPresence.store(v); }
    bool canUpdateRoster() const { return m_canUpdateRoster.load(); }
    void setCanUpdateRoster(bool v) { m_canUpdateRoster.store(v); }
    bool firstUpdateRoster() const { return m_firstUpdateRoster.load(); }
    void setFirstUpdateRoster(bool v) { m_firstUpdateRoster.store(v); }

    // The five queues, their ready flags and labels.
    bool isProxyQueueOK() const { return m_isProxyQueueOK.load(); }
    bool isPinyinQueueOK() const { return m_isPinyinQueueOK.load(); }
    bool isInvokeQueueOK() const { return m_isInvokeQueueOK.load(); }
    bool isSocketQueueOK() const { return m_isSocketQueueOK.load(); }
    bool isDefualtQueueOK() const { return m_isDefualtQueueOK.load(); }
    QueueRef proxyQueue() const;
    QueueRef pinyinQueue() const;
    QueueRef invokeQueue() const;
    QueueRef socketQueue() const;
    QueueRef defualtQueue() const;
    std::optional<std::string> stringProxyThreadName() const;
    std::optional<std::string> stringPinyinThreadName() const;
    std::optional<std::string> stringInvokeThreadName() const;
    std::optional<std::string> stringSocketThreadName() const;
    std::optional<std::string> stringDefualtThreadName() const;

    // The toolkit's user-node map (bare JID text -> contact node), a copy.
    RosterMap m_rosterMap() const;

    // The roster cache file "KXRosterHistory.plist" of the account in
    // userName(): the Base64 text of the AES-128 ciphertext of a binary
    // property list {"version": text, "rosterMap": {jid: node form}}.
    // Writes run on the default queue; a read sees the whole old or the whole
    // new file, since each write replaces the file atomically.
    //
    // The account folder's file; nullopt without a (two-character) userName.
    std::optional<std::string> rosterMapCachedFilePath() const;
    // Writes every node of the map (null entries left out) with the version,
    // or the current time stamp when the version is absent or empty. False,
    // with the old file left whole, when there is no path or writing fails.
    bool cachedRosterMap(const RosterMap& rosterMap, const std::optional<std::string>& version) const;
    // Reads the file and merges it into the map: a node the map already holds
    // takes the cached card fields (updateNodeVcardInfo) and stays the same
    // object; a node it lacks is added unless onlyVcard is set. On success
    // *version (when given) receives the stored version. False, with the map
    // and *version untouched, when the file is missing, does not decipher
    // under this account's key or does not hold a "rosterMap" dictionary.
    bool restoreCachedRoster(RosterMap& rosterMap, std::optional<std::string>* version, bool onlyVcard = false) const;

    // The "rosterMap" entry: each node's property-list form under its key.
    static platform::Dictionary makeArchivingPropertyList(const RosterMap& rosterMap);
    // The merge described at restoreCachedRoster; entries that are not
    // dictionaries are skipped. Returns the nodes taken, by key. Without a
    // roster every made node is returned.
    static RosterMap unarchivingPropertyList(const platform::Dictionary& stored, RosterMap* roster = nullptr,
                                             bool onlyVcard = false);
    // The dictionary in the binary property-list format; nullopt when it
    // holds something a property list cannot carry.
    static std::optional<std::string> dataWithPropertyList(const platform::Dictionary& propertyList);
    // Nullopt for absent or empty data or a malformed property list.
    static std::optional<platform::Value> propertyListFromData(const std::optional<std::string>& data);
    // Base64 of the ciphertext under the key text (its first 16 UTF-8 bytes,
    // zero-padded); nullopt for absent data.
    static std::optional<std::string> AES128EncryptWithKey(const std::string& key,
                                                           const std::optional<std::string>& data);
    // Nullopt for absent data, bad Base64 or a text that does not decipher.
    static std::optional<std::string> AES128DecryptWithKey(const std::string& key,
                                                           const std::optional<std::string>& data);
    // The file's bytes; nullopt for an empty path, a missing or unreadable
    // file, a folder, or a file too large to be a cache file.
    static std::optional<std::string> dataFromFilePath(const std::optional<std::string>& path);
    // testFilePath, then writes the data to a temporary file in the same
    // folder, flushes it to disk and renames it over the path. False for
    // absent data, an empty path or any failure (the old file stays whole).
    static bool writePlistData(const std::optional<std::string>& data, const std::string& filePath);
    // Makes the path's parent folder when missing; removes a folder standing
    // at the path itself.
    static void testFilePath(const std::string& filePath);
    // The roster cache's key text: userName followed by a fixed word. Built
    // when needed, never stored.
    std::string rosterCacheKeyText() const;

    std::optional<platform::Dictionary> scoketMaps() const;
    void setScoketMaps(std::optional<platform::Dictionary> v);
    std::recursive_mutex& lock() { return m_lock; }

private:
    struct Passkey {};

public:
    // Only init() can make one: the queues' closures and the heartbeat hold
    // the manager weakly, so it must be owned by a shared_ptr from the start.
    explicit KXCoreManager(Passkey);

private:
    void makeQueue(std::atomic<bool> KXCoreManager::*ready, QueueRef KXCoreManager::*queue,
                   std::optional<std::string> KXCoreManager::*name, const char* prefix);
    QueueRef queueOf(const QueueRef& field) const;
    std::optional<std::string> nameOf(const std::optional<std::string>& field) const;
    void runHeartBeatStep();

    // The loop the heartbeat timer was added to; it is cancelled there only
    // while that loop is still the installed one.
    std::atomic<platform::MainLoop*> m_timerRunLoop{nullptr};

    std::atomic<bool> m_isInvalidate{true};
    std::atomic<platform::MainLoop::TimerId> m_mTimer{0};

    std::atomic<std::int64_t> m_status{0};
    std::atomic<bool> m_isLoginUser{false};
    std::atomic<std::int32_t> m_netStateValue{0};
    std::atomic<std::int32_t> m_userPresence{0};
    std::atomic<std::int32_t> m_wantsPresence{0};
    std::atomic<std::int32_t> m_currentPresence{0};
    std::atomic<bool> m_canUpdateRoster{false};
    std::atomic<bool> m_firstUpdateRoster{false};
    std::atomic<bool> m_isProxyQueueOK{false};
    std::atomic<bool> m_isPinyinQueueOK{false};
    std::atomic<bool> m_isInvokeQueueOK{false};
    std::atomic<bool> m_isSocketQueueOK{false};
    std::atomic<bool> m_isDefualtQueueOK{false};

    // Guards the texts, the node, the queue fields and the heartbeat step.
    mutable std::mutex m_fieldsMutex;
    std::optional<std::string> m_userName;
    std::optional<std::string> m_password;
    std::shared_ptr<BaseNode> m_userNodeValue;
    std::optional<platform::Dictionary> m_scoketMaps;
    QueueRef m_proxyQueue, m_pinyinQueue, m_invokeQueue, m_socketQueue, m_defualtQueue;
    std::optional<std::string> m_stringProxyThreadName, m_stringPinyinThreadName, m_stringInvokeThreadName,
        m_stringSocketThreadName, m_stringDefualtThreadName;
    struct HeartBeatWork {
        HeartBeatStep step;
        HeartBeatDue due;
    };
    std::shared_ptr<const HeartBeatWork> m_heartBeatWork;
    std::atomic<std::uint64_t> m_heartBeatPosts{0};

    std::recursive_mutex m_lock;
};
