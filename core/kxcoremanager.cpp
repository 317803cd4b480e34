/*
 * Owns five named dispatch queues, a repeating main-loop timer and a set of fields guarded by one
 * mutex. init() builds the manager, creates the queues and only then starts the timer, and
 * sharedInstance() does this once per process. Each timer tick posts a task to the proxy queue,
 * which runs the function last given to setHeartBeatStep(). The closures posted to queues and
 * timer hold the manager weakly, so they do nothing once it is gone. Getters hand out copies made
 * under the mutex, so a queue stays usable for its caller while uninitializeInstance() clears the
 * fields.
 */
#include "core/kxcoremanager.h"

#include <cctype>
#include <cstdio>
#include <utility>

#include "core/nodecontract.h"
#include "core/utility/kxdispatchthreadhelp.h"
#include "core/utility/uuidtext.h"
#include "platform/dispatchqueue.h"

namespace {

// Twenty ticks a second, each posting one task to the proxy queue.
constexpr auto kHeartBeatInterval = std::chrono::milliseconds(50);

// Grows by one with every queue label made in the process.
std::atomic<int> g_queueLabelCounter{0};

void traceLine(const std::string& line) {
    std::printf("%s\n", line.c_str());
    // Flushed line by line, so the trace appears at once even when the output is buffered, as it
    // is for a pipe or a file.
    std::fflush(stdout);
}

}  // namespace

// Sets up neither queues nor timer: weak_from_this() gives a usable reference only once a
// shared_ptr owns the object, so init() does that work after make_shared.
KXCoreManager::KXCoreManager(Passkey) {}

KXCoreManager::~KXCoreManager() {
    uninitializeInstance();
    // The overload that acts directly is needed here. The posting one would capture a weak
    // reference that has already expired and so never cancel the timer.
    stopHeartBeating(nullptr);
    uninstallAllVariables();
}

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
    // Other threads calling at the same time wait here until init() has finished. If it throws,
    // the next call tries again.
    std::call_once(once, [] { instance = new std::shared_ptr<KXCoreManager>(init()); });
    return *instance;
}

// The pointers to members let one body fill the flag, queue and name of whichever queue is being
// made.
void KXCoreManager::makeQueue(std::atomic<bool> KXCoreManager::*ready, QueueRef KXCoreManager::*queue,
                              std::optional<std::string> KXCoreManager::*name, const char* prefix) {
    // The label joins prefix, object address and counter, such as
    // com.netvela.KXMac.socket(0x6000).3 for the fourth queue of the process. The counter keeps
    // labels distinct when queues are made again for the same object.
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
    // Weak references, so a closure still waiting in the queue keeps neither the manager nor its
    // own wrapper alive.
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    std::weak_ptr<KXDispatchQueue> weakWrapper = wrapper;
    // Runs on the new queue itself, so a true flag shows that the queue is working. The flag is
    // set before the waiters are notified, so they wake to the new value.
    wrapper->callInDispatchQueue([weak, weakWrapper, ready] {
        auto self = weak.lock();
        if (!self) return;
        (self.get()->*ready).store(true);
        (self.get()->*ready).notify_all();
        if (auto w = weakWrapper.lock()) traceLine("threadName: " + w->queueName().value_or(""));
    });
}

void KXCoreManager::initializeInstance() {
    // Drops earlier queues and sets their flags back to false. A flag left true would let the
    // waits below pass before the new queues have run anything.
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
    // The other three queues are not waited for, so their flags may still be false on return.
    if (socket && socket->dispatchCallbackQueue() && defualt && defualt->dispatchCallbackQueue()) {
        // Returns at once if the flag is already true, so it does not matter which of the two
        // queues is ready first.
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
        // The three arrays share one order: index 3 is the socket queue, its flag and its name. A
        // further queue needs an entry in each, and a higher count in `released` and in the loop.
        QueueRef* queues[] = {&m_proxyQueue, &m_pinyinQueue, &m_invokeQueue, &m_socketQueue, &m_defualtQueue};
        std::atomic<bool>* flags[] = {&m_isProxyQueueOK, &m_isPinyinQueueOK, &m_isInvokeQueueOK, &m_isSocketQueueOK,
                                      &m_isDefualtQueueOK};
        std::optional<std::string>* names[] = {&m_stringProxyThreadName, &m_stringPinyinThreadName,
                                               &m_stringInvokeThreadName, &m_stringSocketThreadName,
                                               &m_stringDefualtThreadName};
        for (int i = 0; i < 5; ++i) {
            // An empty slot is skipped, so calling this twice, or before any queue exists, changes
            // nothing.
            if (!*queues[i]) continue;
            released[i] = std::move(*queues[i]);
            *queues[i] = nullptr;
            flags[i]->store(false);
            names[i]->reset();
        }
    }
}

std::string KXCoreManager::objectcKey(const void* object) {
    // Enough for a 64-bit address, which takes 18 characters when written as 0x and 16 digits;
    // snprintf would cut longer text to fit.
    char text[32];
    std::snprintf(text, sizeof text, "%p", object);
    return text;
}

std::string KXCoreManager::pointerKey(const void* pointer) { return objectcKey(pointer); }

// ---- heartbeat ----

void KXCoreManager::startHeartBeating() {
    // Posted to the main queue, so the overload with a parameter runs there whichever thread calls
    // this.
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    platform::DispatchQueue::main()->async([weak] {
        if (auto self = weak.lock()) self->startHeartBeating(nullptr);
    });
}

void KXCoreManager::startHeartBeating(const void*) {
    m_isInvalidate.store(false);
    // A timer id other than 0 means the heartbeat is already running; a second timer would double
    // the beats.
    if (m_mTimer.load() != 0) return;
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    // The closure needs the timer's id, which addTimer() returns only after the closure is made.
    // This shared cell is filled in afterwards; until then it reads 0, which heartBeat() ignores.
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

void KXCoreManager::stopHeartBeating(const void*) {
    const auto id = m_mTimer.load();
    if (id == 0) return;
    // Raised before the cancelling, so a tick that still comes through is dropped by heartBeat().
    m_isInvalidate.store(true);
    platform::MainLoop& loop = platform::MainLoop::instance();
    if (m_timerRunLoop.load() == &loop) loop.cancelTimer(id);
    m_timerRunLoop.store(nullptr);
    // Back to 0, which lets startHeartBeating() set up a new timer later.
    m_mTimer.store(0);
}

void KXCoreManager::heartBeat(platform::MainLoop::TimerId timer) {
    if (m_isInvalidate.load() || timer == 0) return;
    if (timer != m_mTimer.load()) {
        // A stray timer wired to this action: end it.
        platform::MainLoop::instance().cancelTimer(timer);
        return;
    }
    // A local reference keeps the queue alive through the call below, even if
    // uninitializeInstance() clears the field meanwhile.
    QueueRef proxy = proxyQueue();
    if (!proxy) return;
    std::weak_ptr<KXCoreManager> weak = weak_from_this();
    proxy->callInDispatchQueue([weak] {
        if (auto self = weak.lock()) self->runHeartBeatStep();
    });
}

void KXCoreManager::runHeartBeatStep() {
    std::shared_ptr<const HeartBeatStep> step;
    {
        std::lock_guard lock(m_fieldsMutex);
        // Only the pointer is copied under the lock. The step runs after it is released, so it may
        // call the getters or setHeartBeatStep() without a deadlock, and it stays alive if it is
        // replaced while running.
        step = m_heartBeatStep;
    }
    if (!step || !*step) return;
    // Exceptions end here instead of leaving the queued task, and the following beats call the
    // step again.
    try {
        (*step)();
    } catch (const std::exception& exception) {
        traceLine(std::string("exception = ") + exception.what());
        alertMessageWithException(exception);
    } catch (...) {
        traceLine("exception = (unknown)");
    }
}

void KXCoreManager::alertMessageWithException(const std::exception&) {}

void KXCoreManager::setHeartBeatStep(HeartBeatStep step) {
    // An empty function is stored as null, which turns the beats into no-ops while the timer keeps
    // running.
    auto shared = step ? std::make_shared<const HeartBeatStep>(std::move(step)) : nullptr;
    std::lock_guard lock(m_fieldsMutex);
    m_heartBeatStep = std::move(shared);
}

// ---- UUID texts ----

std::string KXCoreManager::generateUUID() { return randomUuidText(); }

std::string KXCoreManager::generateShortUUID() {
    // Text starting with 3f9a1c7e gives 3F9A1C. So short a text can repeat, so it suits labels
    // better than lasting keys.
    std::string text = randomUuidText().substr(0, 6);
    // The cast to unsigned char is required, as toupper is undefined for negative char values.
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

bool KXCoreManager::stringIsGenerateUUID(const std::optional<std::string>& text) {
    // 36 is 32 characters plus the four hyphens at 8, 13, 18 and 23. Elsewhere any lowercase
    // letter or digit passes, while uppercase fails, so the result of generateShortUUID() is
    // refused for both length and case.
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
    // Has to be declared after `old`: locals are destroyed in reverse order, so the mutex is
    // unlocked before the previous node is let go.
    std::lock_guard lock(m_fieldsMutex);
    old = std::exchange(m_userNodeValue, std::move(v));
}

std::optional<platform::Dictionary> KXCoreManager::scoketMaps() const {
    std::lock_guard lock(m_fieldsMutex);
    return m_scoketMaps;
}

void KXCoreManager::setScoketMaps(std::optional<platform::Dictionary> v) {
    std::lock_guard lock(m_fieldsMutex);
    m_scoketMaps = std::move(v);
}

// The field comes in by reference so that it is copied under the lock. Passed by value, it would
// be read before the lock is taken.
KXCoreManager::QueueRef KXCoreManager::queueOf(const QueueRef& field) const {
    std::lock_guard lock(m_fieldsMutex);
    return field;
}

std::optional<std::string> KXCoreManager::nameOf(const std::optional<std::string>& field) const {
    std::lock_guard lock(m_fieldsMutex);
    return field;
}

// Null before initializeInstance() and after uninitializeInstance(), so callers that may run then
// check the result as heartBeat() does.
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
    // The first use builds the shared manager, with its queues and heartbeat. The pinyin queue has
    // to exist at this point, as its reference is used directly.
    return KXCoreManager::sharedInstance()->pinyinQueue()->theDispatchCallbackQueue();
}
