/*
 * Owns the core's five work queues, the heartbeat timer and the roster cache file, and keeps the
 * account's name and password. init() makes the queues and then asks the main loop for the timer;
 * a tick posts to the proxy queue, where runHeartBeatStep() runs the installed step. Queues,
 * names, account fields and heartbeat work share m_fieldsMutex, and steps run outside it. A cache
 * write turns the roster into a property list, encrypts it and replaces the file atomically; a
 * restore goes the same way back and merges into the caller's map.
 */
#include "core/bridge/kxcoremanager.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/model/nodecontract.h"
#include "core/utility/kxcachefiledata.h"
#include "core/utility/kxdispatchthreadhelp.h"
#include "core/utility/trace.h"
#include "core/utility/uuidtext.h"
#include "platform/aescipher.h"
#include "platform/dispatchqueue.h"
#include "platform/files.h"
#include "platform/propertylist.h"

namespace {

// Gives 1000 / 50 = 20 ticks a second, so on an idle main loop work that falls due is noticed
// within about 50 ms.
constexpr auto kHeartBeatInterval = std::chrono::milliseconds(50);

// Grows by one with every queue label made in the process.
std::atomic<int> g_queueLabelCounter{0};

constexpr const char* kRosterCacheFileName = "KXRosterHistory.plist";
// Follows the account name in the roster cache's key text.
constexpr const char* kRosterCacheKeyWord = "kxR0sc";
// A roster cache of 50,000 contacts is a few megabytes; anything far beyond
// is not ours and is not read into memory.
constexpr std::uintmax_t kMaxCacheFileBytes = 256u * 1024 * 1024;

}  // namespace

KXCoreManager::KXCoreManager(Passkey) {}

// The direct form of stopHeartBeating() is needed here. The posting form goes through
// weak_from_this(), which can no longer be locked once destruction has begun, so its closure would
// do nothing and leave the timer running.
KXCoreManager::~KXCoreManager() {
    uninitializeInstance();
    stopHeartBeating(nullptr);
    uninstallAllVariables();
}

// The work is done here and not in the constructor because makeQueue() and the heartbeat use
// weak_from_this(), which is empty until a shared_ptr owns the object. The queues come before the
// timer, since a tick needs the proxy queue.
std::shared_ptr<KXCoreManager> KXCoreManager::init() {
    auto manager = std::make_shared<KXCoreManager>(Passkey{});
    manager->installAllVariables();
    manager->initializeInstance();
    manager->startHeartBeating();
    return manager;
}

std::shared_ptr<KXCoreManager> KXCoreManager::sharedInstance() {
    // Never destroyed: the queues and the heartbeat serve until the process ends.
    static std::once_flag once;
    static std::shared_ptr<KXCoreManager>* instance = nullptr;
    // Concurrent first callers wait here until init() has returned, which includes its wait for
    // two queues. Nothing that init() runs or waits for may call sharedInstance(), or the first
    // call would not come back.
    std::call_once(once, [] { instance = new std::shared_ptr<KXCoreManager>(init()); });
    return *instance;
}

// Pointers to members let one body serve the five queues: each call names the ready flag, the
// queue field and the name field that belong together.
void KXCoreManager::makeQueue(std::atomic<bool> KXCoreManager::*ready, QueueRef KXCoreManager::*queue,
                              std::optional<std::string> KXCoreManager::*name, const char* prefix) {
    // The label is the prefix, the manager's address in brackets and a running number, for example
    // prefix(0x55d0).0 for the first one in the process. The number keeps labels apart even when a
    // later manager gets the same address.
    const std::string label =
        std::string(prefix) + "(" + objectcKey(this) + ")." + std::to_string(g_queueLabelCounter.fetch_add(1));
    auto wrapper = KXDispatchQueue::initWithQueueName(label);
    wrapper->setDispatchQueue(platform::DispatchQueue::create(label));
    {
        // Stored only once bound, so no reader ever sees an unbound wrapper.
        std::lock_guard lock(m_fieldsMutex);
        this->*name = label;
        this->*queue = wrapper;
    }
    // Weak references, so a closure still waiting in the queue keeps neither the manager nor the
    // wrapper alive.
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    std::weak_ptr<KXDispatchQueue> weakWrapper = wrapper;
    // The flag is set by a closure on the new queue itself, so true means that the queue has
    // really run something and not just that it was made. The notification wakes the wait in
    // initializeInstance().
    wrapper->callInDispatchQueue([weak, weakWrapper, ready] {
        auto self = weak.lock();
        if (!self) return;
        (self.get()->*ready).store(true);
        (self.get()->*ready).notify_all();
        if (auto w = weakWrapper.lock()) kxTrace("threadName: " + w->queueName().value_or(""));
    });
}

// Begins with a teardown, so a repeated call replaces the queues, and the flags of the old ones
// are false again before the waits below rely on them.
void KXCoreManager::initializeInstance() {
    uninitializeInstance();
    KXDispatchThreadHelp::sharedInstance();
    makeQueue(&KXCoreManager::m_isProxyQueueOK, &KXCoreManager::m_proxyQueue, &KXCoreManager::m_stringProxyThreadName,
              "com.netvela.KXMac.xmpp");
    makeQueue(&KXCoreManager::m_isPinyinQueueOK, &KXCoreManager::m_pinyinQueue,
              &KXCoreManager::m_stringPinyinThreadName, "com.netvela.KXMac.pinyin");
    makeQueue(&KXCoreManager::m_isInvokeQueueOK, &KXCoreManager::m_invokeQueue,
              &KXCoreManager::m_stringInvokeThreadName, "com.netvela.KXMac.invoke");
    makeQueue(&KXCoreManager::m_isSocketQueueOK, &KXCoreManager::m_socketQueue,
              &KXCoreManager::m_stringSocketThreadName, "com.netvela.KXMac.socket");
    makeQueue(&KXCoreManager::m_isDefualtQueueOK, &KXCoreManager::m_defualtQueue,
              &KXCoreManager::m_stringDefualtThreadName, "com.netvela.KXMac.defualt");

    // Blocks (no spinning) until the socket and default queues have run their
    // ready closures.
    QueueRef socket = socketQueue(), defualt = defualtQueue();
    // The bound queues are checked first, because a ready closure that has nowhere to run would
    // leave the wait blocked for good. A flag that is already true lets wait(false) return at
    // once, so it does not matter which queue is ready first. The other three queues may still be
    // starting when this returns.
    if (socket && socket->dispatchCallbackQueue() && defualt && defualt->dispatchCallbackQueue()) {
        m_isSocketQueueOK.wait(false);
        m_isDefualtQueueOK.wait(false);
    }
}

void KXCoreManager::uninitializeInstance() {
    KXDispatchThreadHelp::sharedInstance();
    // Released after the lock: a queue's last reference joins its thread,
    // which may be running a heartbeat step that reads our fields.
    QueueRef released[5];
    {
        std::lock_guard lock(m_fieldsMutex);
        // The three arrays run in parallel: index i must mean the same queue in each, or one
        // queue's flag and name would be cleared for another. A sixth queue also needs the size of
        // `released` and the loop bound raised.
        QueueRef* queues[] = {&m_proxyQueue, &m_pinyinQueue, &m_invokeQueue, &m_socketQueue, &m_defualtQueue};
        std::atomic<bool>* flags[] = {&m_isProxyQueueOK, &m_isPinyinQueueOK, &m_isInvokeQueueOK, &m_isSocketQueueOK,
                                      &m_isDefualtQueueOK};
        std::optional<std::string>* names[] = {&m_stringProxyThreadName, &m_stringPinyinThreadName,
                                               &m_stringInvokeThreadName, &m_stringSocketThreadName,
                                               &m_stringDefualtThreadName};
        for (int i = 0; i < 5; ++i) {
            // An empty field is skipped, so calling this again, as the destructor may, changes
            // nothing.
            if (!*queues[i]) continue;
            released[i] = std::move(*queues[i]);
            *queues[i] = nullptr;
            flags[i]->store(false);
            names[i]->reset();
        }
    }
}

// The buffer has room to spare: a 64-bit address in this form takes at most "0x", 16 digits and
// the end mark, 19 bytes.
std::string KXCoreManager::objectcKey(const void* object) {
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

std::string KXCoreManager::pointerKey(const void* pointer) { return objectcKey(pointer); }

// ---- heartbeat ----

void KXCoreManager::startHeartBeating() {
    // May be called from other threads, as the timer itself is handled on the main loop. The timer
    // need not exist yet when this returns, and a manager destroyed in the meantime is not
    // started.
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->startHeartBeating(nullptr);
    });
}

// Meant for the main thread, where the posting form brings it. The pointer argument is not read;
// it just tells the two forms apart.
void KXCoreManager::startHeartBeating(const void*) {
    m_isInvalidate.store(false);
    // One timer at a time: a second start finds the stored id and leaves the running timer as it
    // is.
    if (m_mTimer.load() != 0) return;
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    // The callback needs its own timer id, but addTimer() returns that id after the callback has
    // been made. The shared cell bridges the gap: it holds 0 until the id is stored, and
    // heartBeat() ignores 0.
    auto firing = std::make_shared<std::atomic<platform::MainLoop::TimerId>>(0);
    platform::MainLoop& loop = platform::MainLoop::instance();
    const auto id = loop.addTimer(kHeartBeatInterval, true, [weak, firing] {
        if (auto self = weak.lock()) self->heartBeat(firing->load());
    });
    firing->store(id);
    m_timerRunLoop.store(&loop);
    m_mTimer.store(id);
}

void KXCoreManager::stopHeartBeating() {
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->stopHeartBeating(nullptr);
    });
}

// The flag goes up before the timer is cancelled, so a tick already under way ends at its first
// test. Without a running timer this returns early and leaves the flag alone.
void KXCoreManager::stopHeartBeating(const void*) {
    const auto id = m_mTimer.load();
    if (id == 0) return;
    m_isInvalidate.store(true);
    platform::MainLoop& loop = platform::MainLoop::instance();
    if (m_timerRunLoop.load() == &loop) loop.cancelTimer(id);
    m_timerRunLoop.store(nullptr);
    m_mTimer.store(0);
}

void KXCoreManager::heartBeat(platform::MainLoop::TimerId timer) {
    if (m_isInvalidate.load() || timer == 0) return;
    // If a timer with id 7 were still firing after a restart had stored 8, its tick would cancel 7
    // here and leave 8 running.
    if (timer != m_mTimer.load()) {
        // A stray timer wired to this action: end it.
        platform::MainLoop::instance().cancelTimer(timer);
        return;
    }
    std::shared_ptr<const HeartBeatWork> work;
    QueueRef proxy;
    {
        // Copies the pointers and lets go of the lock, so due() may use this object's properties
        // without blocking on the mutex. The copies keep the work and the queue alive if another
        // thread replaces them during the tick.
        std::lock_guard lock(m_fieldsMutex);
        work = m_heartBeatWork;
        proxy = m_proxyQueue;
    }
    // There is no proxy queue before initializeInstance() or after uninitializeInstance(); the
    // tick is then dropped.
    if (!proxy) return;
    // Nothing due: no post, no allocation, no other thread woken.
    if (work && work->due && !work->due()) return;
    // Counts posts, not steps run. Without a due test each tick posts, and with no work installed
    // the post still happens and runHeartBeatStep() returns at once.
    m_heartBeatPosts.fetch_add(1);
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    proxy->callInDispatchQueue([weak] {
        if (auto self = weak.lock()) self->runHeartBeatStep();
    });
}

// Reads the work afresh instead of carrying it over from the tick. A step removed or replaced
// while the closure waited in the queue is therefore not run in its old form.
void KXCoreManager::runHeartBeatStep() {
    std::shared_ptr<const HeartBeatWork> work;
    {
        std::lock_guard lock(m_fieldsMutex);
        work = m_heartBeatWork;
    }
    if (!work || !work->step) return;
    // An exception ends here and does not travel into the queue that runs the closure. The work
    // stays installed, so the step is tried again at a later tick.
    try {
        work->step();
    } catch (const std::exception& exception) {
        kxTrace(std::string("exception = ") + exception.what());
        alertMessageWithException(exception);
    } catch (...) {
        kxTrace("exception = (unknown)");
    }
}

void KXCoreManager::alertMessageWithException(const std::exception&) {}

// Step and due test go into one const object that is replaced as a whole, so a tick cannot pair a
// new step with an old test. An empty step removes the work, whatever `due` holds.
void KXCoreManager::setHeartBeatStep(HeartBeatStep step, HeartBeatDue due) {
    auto shared =
        step ? std::make_shared<const HeartBeatWork>(HeartBeatWork{std::move(step), std::move(due)}) : nullptr;
    std::lock_guard lock(m_fieldsMutex);
    m_heartBeatWork = std::move(shared);
}

// ---- UUID texts ----

std::string KXCoreManager::generateUUID() { return randomUuidText(); }

// In the dashed form checked below the first group has eight characters, so the six taken contain
// no dash: 3f9a1c2b-... gives 3F9A1C. Six hexadecimal digits allow 16,777,216 values, so a caller
// must reckon with repeats.
std::string KXCoreManager::generateShortUUID() {
    std::string text = randomUuidText().substr(0, 6);
    // The cast to unsigned char is required: std::toupper is undefined for negative values, which
    // a plain char may hold.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Tests the shape alone: 36 characters, dashes at 8, 13, 18 and 23 (groups of 8, 4, 4, 4 and 12),
// and lower-case letters or digits elsewhere. Upper-case text is refused, so the results of
// generateShortUUID() fail on length and on case.
bool KXCoreManager::stringIsGenerateUUID(const std::optional<std::string>& text) {
    if (!text || text->size() != 36) return false;
    for (std::size_t i = 0; i < text->size(); ++i) {
        const char c = (*text)[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-') return false;
        } else if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

// ---- properties ----

std::optional<std::string> KXCoreManager::userName() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_userName;
}

void KXCoreManager::setUserName(std::optional<std::string> v) {
    std::lock_guard lock(m_fieldsMutex);
    m_userName = std::move(v);
}

std::optional<std::string> KXCoreManager::password() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_password;
}

void KXCoreManager::setPassword(std::optional<std::string> v) {
    std::lock_guard lock(m_fieldsMutex);
    m_password = std::move(v);
}

std::shared_ptr<BaseNode> KXCoreManager::m_userNode() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_userNodeValue;
}

void KXCoreManager::setM_userNode(std::shared_ptr<BaseNode> v) {
    std::shared_ptr<BaseNode> old;  // a node's last release runs outside the lock
    std::lock_guard lock(m_fieldsMutex);
    old = std::exchange(m_userNodeValue, std::move(v));
}

// Hands out a copy: edits to it reach the manager when they are set back through setScoketMaps().
std::optional<platform::Dictionary> KXCoreManager::scoketMaps() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_scoketMaps;
}

void KXCoreManager::setScoketMaps(std::optional<platform::Dictionary> v) {
    std::lock_guard lock(m_fieldsMutex);
    m_scoketMaps = std::move(v);
}

// Takes the field by reference so that it is read under the lock. Passed by value, it would be
// copied before the lock is taken, while uninitializeInstance() might be moving it away.
KXCoreManager::QueueRef KXCoreManager::queueOf(const QueueRef& field) const {
    std::lock_guard lock(m_fieldsMutex);
    return field;
}

std::optional<std::string> KXCoreManager::nameOf(const std::optional<std::string>& field) const {
    std::lock_guard lock(m_fieldsMutex);
    return field;
}

// These accessors give null once the queues are torn down. The caller gets its own reference,
// which keeps the queue alive while it is used; test that copy and do not call the accessor twice.
KXCoreManager::QueueRef KXCoreManager::proxyQueue() const { return queueOf(m_proxyQueue); }
KXCoreManager::QueueRef KXCoreManager::pinyinQueue() const { return queueOf(m_pinyinQueue); }
KXCoreManager::QueueRef KXCoreManager::invokeQueue() const { return queueOf(m_invokeQueue); }
KXCoreManager::QueueRef KXCoreManager::socketQueue() const { return queueOf(m_socketQueue); }
KXCoreManager::QueueRef KXCoreManager::defualtQueue() const { return queueOf(m_defualtQueue); }
std::optional<std::string> KXCoreManager::stringProxyThreadName() const { return nameOf(m_stringProxyThreadName); }
std::optional<std::string> KXCoreManager::stringPinyinThreadName() const { return nameOf(m_stringPinyinThreadName); }
std::optional<std::string> KXCoreManager::stringInvokeThreadName() const { return nameOf(m_stringInvokeThreadName); }
std::optional<std::string> KXCoreManager::stringSocketThreadName() const { return nameOf(m_stringSocketThreadName); }
std::optional<std::string> KXCoreManager::stringDefualtThreadName() const { return nameOf(m_stringDefualtThreadName); }

// ---- the model's pinyin queue ----

std::shared_ptr<platform::DispatchQueue> nodePinyinQueue() {
    // The first call may create the shared manager and so wait for its queues to start. The shared
    // manager's queues must not have been torn down, since the pinyin queue is used here without a
    // test.
    return KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue();
}

// ---- the roster cache file ----

namespace {

// Without a folder for the account there is no path; both the write and the restore then return
// false.
std::optional<std::string> rosterCachePathOf(const std::optional<std::string>& user) {
    const auto folder = KXCacheFileData::getRosterCachedRootFilePath(user);
    if (!folder) return std::nullopt;
    return (std::filesystem::path(*folder) / kRosterCacheFileName).string();
}

// An unset user name counts as empty, leaving the key word alone. Changing how this text is built
// makes existing cache files unreadable, as they were encrypted under the old one.
std::string rosterCacheKeyOf(const std::optional<std::string>& user) { return user.value_or("") + kRosterCacheKeyWord; }

}  // namespace

std::string KXCoreManager::rosterCacheKeyText() const { return rosterCacheKeyOf(userName()); }

std::optional<std::string> KXCoreManager::rosterMapCachedFilePath() const { return rosterCachePathOf(userName()); }

bool KXCoreManager::cachedRosterMap(const RosterMap& rosterMap, const std::optional<std::string>& version) const {
    // One reading of the account for folder and key: a sign-in under another
    // account meanwhile cannot give one account's folder the other's key.
    const std::optional<std::string> user = userName();
    const auto path = rosterCachePathOf(user);
    if (!path) return false;
    std::optional<std::string> data;
    {
        // The nodes' forms are the bulk of the memory a write needs; they go
        // before the ciphertext is made.
        platform::Dictionary payload;
        // A missing or empty version is replaced by the current time as text, so the field is
        // filled even when the caller has none.
        payload.emplace("version", version && !version->empty() ? *version : KXCacheFileData::currentDateTimeString());
        payload.emplace("rosterMap", makeArchivingPropertyList(rosterMap));
        data = dataWithPropertyList(payload);
    }
    if (!data) return false;
    // If the encryption gives nothing, writePlistData() returns before touching the disk and the
    // previous cache file stays.
    const bool written = writePlistData(AES128EncryptWithKey(rosterCacheKeyOf(user), data), *path);
    // The plain bytes are released before the trim, so that their pages can be given back too.
    data.reset();
    // The forms of a large roster took hundreds of MiB for a moment, spread
    // over the arenas of the queue threads; freed, they stay resident until
    // the allocator is told to give the free pages back.
    ::malloc_trim(0);
    return written;
}

// Undoes the write step by step: read, decrypt, parse, merge. Each failing step returns before
// `rosterMap` or `version` is touched, so false means that both are unchanged.
bool KXCoreManager::restoreCachedRoster(RosterMap& rosterMap, std::optional<std::string>* version,
                                        bool onlyVcard) const {
    const std::optional<std::string> user = userName();
    const auto path = rosterCachePathOf(user);
    if (!path || !KXCacheFileData::fileExistsAtPath(path)) return false;
    const auto contents = dataFromFilePath(path);
    if (!contents || contents->empty()) return false;
    const auto plain = AES128DecryptWithKey(rosterCacheKeyOf(user), contents);
    if (!plain) return false;
    const auto root = propertyListFromData(plain);
    if (!root) return false;
    const platform::Dictionary* stored = (*root)["rosterMap"].asDictionary();
    if (!stored) return false;
    const std::optional<std::string> storedVersion = (*root)["version"].toOptionalString();
    unarchivingPropertyList(*stored, &rosterMap, onlyVcard);
    if (version) *version = storedVersion;
    return true;
}

platform::Dictionary KXCoreManager::makeArchivingPropertyList(const RosterMap& rosterMap) {
    platform::Dictionary entries;
    // Null nodes are left out. The hint at the end makes inserting cheap when the keys arrive in
    // ascending order; in another order it costs time but gives the same result.
    for (const auto& [key, node] : rosterMap)
        if (node) entries.emplace_hint(entries.end(), key, node->propertyListRepresentation());
    return entries;
}

// With stored entries a and b and a roster that holds a, the live a is filled in, b is added to
// the roster, and the result has both. With onlyVcard, b is skipped and the result has a alone.
// Without a roster, new nodes are built for the result and onlyVcard has no effect.
RosterMap KXCoreManager::unarchivingPropertyList(const platform::Dictionary& stored, RosterMap* roster,
                                                 bool onlyVcard) {
    RosterMap result;
    for (const auto& [key, value] : stored) {
        const platform::Dictionary* form = value.asDictionary();
        // An entry of another kind is passed over, so one bad entry does not lose the rest of the
        // roster.
        if (!form) continue;
        if (roster) {
            auto existing = roster->find(key);
            if (existing != roster->end() && existing->second) {
                // Keep the live node (others hold it); only its missing card fields are filled.
                existing->second->updateNodeVcardInfo(BaseNode::initWithPropertyList(*form));
                result.emplace_hint(result.end(), key, existing->second);
                continue;
            }
            if (onlyVcard) continue;
        }
        auto node = BaseNode::initWithPropertyList(*form);
        if (!node) continue;
        // An assignment and not an insertion: a key that is present with a null node gets the new
        // one, where emplace would leave it null.
        if (roster) (*roster)[key] = node;
        result.emplace_hint(result.end(), key, std::move(node));
    }
    return result;
}

std::optional<std::string> KXCoreManager::dataWithPropertyList(const platform::Dictionary& propertyList) {
    return platform::writePropertyList(platform::Value(propertyList), platform::PlistFormat::Binary);
}

std::optional<platform::Value> KXCoreManager::propertyListFromData(const std::optional<std::string>& data) {
    if (!data || data->empty()) return std::nullopt;
    return platform::readPropertyList(*data);
}

// Missing data passes through as nullopt, so the steps can be chained and the outcome tested once
// at the end. The result is Base64 text, about a third longer than the ciphertext.
std::optional<std::string> KXCoreManager::AES128EncryptWithKey(const std::string& key,
                                                               const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    return platform::aes128EncryptToBase64(key, *data);
}

std::optional<std::string> KXCoreManager::AES128DecryptWithKey(const std::string& key,
                                                               const std::optional<std::string>& data) {
    if (!data) return std::nullopt;
    return platform::aes128DecryptFromBase64(key, *data);
}

std::optional<std::string> KXCoreManager::dataFromFilePath(const std::optional<std::string>& path) {
    if (!path || path->empty()) return std::nullopt;
    platform::FileDescriptor fd(::open(path->c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::nullopt;
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the file read even if the
    // path is replaced meanwhile. Folders and devices are refused.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxCacheFileBytes) return std::nullopt;
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            // A signal cut the call short before it read anything; that is no error of the file,
            // so the read is repeated.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // A read may bring less than the buffer holds, so zero bytes, and not a short read, marks
        // the end. An empty file gives an empty string and not nullopt; restoreCachedRoster()
        // tests for both.
        if (n == 0) break;
        // The file may grow while we read it; the cap holds regardless.
        if (bytes.size() + static_cast<std::size_t>(n) > kMaxCacheFileBytes) return std::nullopt;
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

bool KXCoreManager::writePlistData(const std::optional<std::string>& data, const std::string& filePath) {
    if (!data || filePath.empty()) return false;
    testFilePath(filePath);
    return platform::writeFileAtomically(filePath, *data);
}

// Prepares the disk for the write: makes the missing parent folder and removes a folder that
// stands where the file should go. It reports nothing; a failure shows in the result of the write
// that follows.
void KXCoreManager::testFilePath(const std::string& filePath) {
    if (filePath.empty()) return;
    const std::filesystem::path target(filePath);
    const std::filesystem::path folder = target.parent_path();
    // A bare file name has no parent part, and there is then no folder to make.
    if (!folder.empty() && !KXCacheFileData::fileExistsAtPath(folder.string()))
        KXCacheFileData::createDirectoryAtPath(folder.string());
    bool isFolder = false;
    if (KXCacheFileData::fileExistsAtPath(filePath, &isFolder) && isFolder)
        KXCacheFileData::removeDirectoryAtPath(filePath);
}

// Asks the toolkit at each call. The manager keeps no roster of its own, so two calls may give
// different maps.
RosterMap KXCoreManager::m_rosterMap() const { return XmppToolkit::instance()->rosterMapSnapshot(); }
