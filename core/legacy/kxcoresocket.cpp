/*
 * Wraps one KXAsyncSocket as its delegate and mirrors the connection's course in status bits, then
 * offers helpers that turn a host name into address texts. initWithDelegateQueue sets the queues
 * and creates the socket; connectToHost starts it, and each report of a connection or of data
 * queues the next read. Time-out questions are answered from reachability and the connected bit.
 * socketDidDisconnect gives the socket up, after which connecting fails. The address helpers share
 * a replaceable resolver behind a mutex of their own and do not touch the wrapper.
 */
#include "core/legacy/kxcoresocket.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/random.h>

#include <cstdio>
#include <cstring>
#include <random>
#include <utility>

#include "core/legacy/kxhostaddress.h"
#include "core/utility/kxnetworkreachability.h"
#include "platform/dispatchqueue.h"

// The object needs a shared owner from the start, because KXAsyncSocket holds its delegate weakly.
std::shared_ptr<KXCoreSocket> KXCoreSocket::init() { return std::make_shared<KXCoreSocket>(Passkey{}); }

// The queues are set first, since the socket is created from them and keeps its own references.
// The object's address in the label tells the queues of several wrappers apart.
std::shared_ptr<KXCoreSocket> KXCoreSocket::initWithDelegateQueue(QueueRef delegateQueue, QueueRef socketQueue) {
    auto object = init();
    object->setRunningStatus(0);
    object->setDelegateQueue(delegateQueue ? std::move(delegateQueue) : platform::DispatchQueue::main());
    if (!socketQueue) {
        char label[96];
        std::snprintf(label, sizeof label, "com.netvela.user.socket.call(%p)", static_cast<void*>(object.get()));
        socketQueue = platform::DispatchQueue::create(label);
    }
    object->setSocketQueue(std::move(socketQueue));
    auto socket = KXAsyncSocket::create(object, object->delegateQueue(), object->socketQueue());
    object->setAsyncSocket(socket);
    if (socket) object->setBits(KXCoreSocketStatusCreated);
    return object;
}

// The socket is moved out under the lock and detached after it, so the wrapper's mutex is not held
// while the socket takes its own. The descriptor closes when the last reference to the socket
// goes.
KXCoreSocket::~KXCoreSocket() {
    m_runningStatus.store(0);
    std::shared_ptr<KXAsyncSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        socket = std::move(m_asyncSocket);
        m_socketIP.reset();
    }
    if (socket) socket->setDelegate({});
}

std::optional<std::string> KXCoreSocket::socketIP() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socketIP;
}

void KXCoreSocket::setSocketIP(std::optional<std::string> ip) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_socketIP = std::move(ip);
}

// Returns a shared reference, so a caller can finish its call even if socketDidDisconnect gives
// the socket up meanwhile on the delegate queue.
std::shared_ptr<KXAsyncSocket> KXCoreSocket::asyncSocket() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_asyncSocket;
}

void KXCoreSocket::setAsyncSocket(std::shared_ptr<KXAsyncSocket> socket) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_asyncSocket = std::move(socket);
}

KXCoreSocket::QueueRef KXCoreSocket::socketQueue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_socketQueue;
}

// Replacing a queue here does not move an existing socket, which goes on using the queues it was
// created with.
void KXCoreSocket::setSocketQueue(QueueRef queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queue != m_socketQueue) m_socketQueue = std::move(queue);
}

KXCoreSocket::QueueRef KXCoreSocket::delegateQueue() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_delegateQueue;
}

void KXCoreSocket::setDelegateQueue(QueueRef queue) {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (queue != m_delegateQueue) m_delegateQueue = std::move(queue);
}

bool KXCoreSocket::isServerReach() const { return KXNetworkReachability::sharedInstance()->isServerReach(); }

// An absent or empty host and a missing socket give false with error untouched; other refusals are
// described by the socket.
bool KXCoreSocket::connectToHost(const std::optional<std::string>& host, std::uint16_t port, double timeout,
                                 KXSocketError* error) {
    if (!host || host->empty()) return false;
    if (runningStatus() & KXCoreSocketStatusConnected) return true;
    const auto socket = asyncSocket();
    // The bits change before the attempt starts, because the connection report may arrive on
    // another thread at once and its connected bit must not be cleared afterwards. A fresh wrapper
    // goes from 0x01 to 0x03, then to 0x05 when connected.
    clearBits(KXCoreSocketStatusConnected);
    setBits(KXCoreSocketStatusConnecting);
    clearBits(KXCoreSocketStatusDisconnecting);
    clearBits(KXCoreSocketStatusDisconnected);
    return socket && socket->connectToHost(*host, port, timeout, error);
}

// Waiting for queued writes makes sense only while the server can be reached; otherwise they are
// dropped and the socket closes at once.
void KXCoreSocket::disconnectSocket(bool atOnce) {
    if (const auto socket = asyncSocket()) {
        if (!atOnce && isServerReach())
            socket->disconnectAfterWriting();
        else
            socket->disconnect();
    }
    clearBits(KXCoreSocketStatusConnecting);
    clearBits(KXCoreSocketStatusConnected);
    setBits(KXCoreSocketStatusDisconnecting);
    setBits(KXCoreSocketStatusOwnerDisconnect);
}

// Queues the first read; socketDidReadData replaces it each time. The socket polls for input only
// while a read is queued, so this is also how the peer's end of stream is noticed.
void KXCoreSocket::socketDidConnectToHost(const std::string&, std::uint16_t) {
    clearBits(KXCoreSocketStatusConnecting);
    setBits(KXCoreSocketStatusConnected);
    if (const auto socket = asyncSocket()) socket->readDataWithTimeout(readTimeout(), 0);
}

void KXCoreSocket::socketDidReadData(const std::string&, long) {
    if (const auto socket = asyncSocket()) socket->readDataWithTimeout(readTimeout(), 0);
}

void KXCoreSocket::socketDidWriteData(long) {}

void KXCoreSocket::socketDidWritePartialDataOfLength(std::size_t, long) {}

// A silent connection stays open this way: the read asks after 5 s, gets 5 s more, and asks again.
// Once the server is unreachable the answer is 0 and the socket closes with ETIMEDOUT.
double KXCoreSocket::timeoutAnswer() const {
    return isServerReach() && (runningStatus() & KXCoreSocketStatusConnected) ? kTimeoutExtension : 0;
}

double KXCoreSocket::socketShouldTimeoutReadWithTag(long, double, std::size_t) { return timeoutAnswer(); }

double KXCoreSocket::socketShouldTimeoutWriteWithTag(long, double, std::size_t) { return timeoutAnswer(); }

// Leaves the owner-disconnect bit alone, so the status still tells a local disconnection from
// others: 0x29 after disconnectSocket becomes 0x31 here.
void KXCoreSocket::socketDidDisconnect(const std::optional<KXSocketError>&) {
    std::shared_ptr<KXAsyncSocket> socket;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        socket = std::move(m_asyncSocket);
    }
    if (socket) socket->setDelegate({});
    clearBits(KXCoreSocketStatusConnecting);
    clearBits(KXCoreSocketStatusConnected);
    clearBits(KXCoreSocketStatusDisconnecting);
    setBits(KXCoreSocketStatusDisconnected);
}

// Host addresses.

namespace {

// A static inside the function is built on first use, so static initialisers elsewhere can already
// rely on it.
std::mutex& hostAddressMutex() {
    static std::mutex mutex;
    return mutex;
}

// Used with hostAddressMutex held. An empty function selects systemHostAddresses.
KXHostAddressResolver& hostAddressResolverSlot() {
    static KXHostAddressResolver resolver;
    return resolver;
}

// Text that inet_addr cannot read, such as a host name, gives INADDR_NONE, which is not 0, and so
// goes on to the resolver.
bool hostAddressIsZero(const std::string& host) { return ::inet_addr(host.c_str()) == 0; }

// Falls back to random_device when getrandom fails or returns fewer than four bytes.
std::uint32_t hostAddressRandom() {
    std::uint32_t value = 0;
    if (::getrandom(&value, sizeof value, 0) == static_cast<ssize_t>(sizeof value)) return value;
    std::random_device device;
    return device();
}

}  // namespace

// Applies to later lookups; one already running keeps the copy it took.
void setHostAddressResolver(KXHostAddressResolver resolver) {
    std::lock_guard<std::mutex> lock(hostAddressMutex());
    hostAddressResolverSlot() = std::move(resolver);
}

std::optional<std::vector<sockaddr_storage>> systemHostAddresses(const std::string& host) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Naming one socket type keeps getaddrinfo from listing the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0) return std::nullopt;
    std::vector<sockaddr_storage> out;
    for (const addrinfo* a = found; a != nullptr; a = a->ai_next) {
        sockaddr_storage storage{};
        if (a->ai_addrlen > sizeof storage) continue;
        std::memcpy(&storage, a->ai_addr, a->ai_addrlen);
        out.push_back(storage);
    }
    ::freeaddrinfo(found);
    return out;
}

std::optional<std::vector<std::string>> resolveHostAddresses(const std::optional<std::string>& host) {
    if (!host || host->empty()) return std::nullopt;
    std::vector<std::string> list;
    if (hostAddressIsZero(*host)) {
        list.push_back(*host);
        return list;
    }
    // Copied so that the lookup runs without the lock: a slow one does not block others, and a
    // resolver may itself call setHostAddressResolver.
    KXHostAddressResolver resolver;
    {
        std::lock_guard<std::mutex> lock(hostAddressMutex());
        resolver = hostAddressResolverSlot();
    }
    const auto addresses = resolver ? resolver(*host) : systemHostAddresses(*host);
    // A failed lookup gives an absent result, while a lookup without usable addresses gives an
    // empty list.
    if (!addresses) {
        std::printf("gethostbyname error for host:%s\n", host->c_str());
        return std::nullopt;
    }
    for (const sockaddr_storage& address : *addresses) {
        // Room for the longest IPv6 text.
        char text[INET6_ADDRSTRLEN] = {};
        const void* raw = nullptr;
        if (address.ss_family == AF_INET)
            raw = &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr;
        else if (address.ss_family == AF_INET6)
            raw = &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr;
        if (raw == nullptr) {
            std::printf("unknown address type\n");
            // Other address families are skipped and the rest of the list is kept.
            continue;
        }
        if (::inet_ntop(address.ss_family, raw, text, sizeof text) != nullptr) list.emplace_back(text);
    }
    return list;
}

std::optional<std::string> pickHostAddress(const std::optional<std::string>& host) {
    if (!host || host->empty()) return std::nullopt;
    if (hostAddressIsZero(*host)) return *host;
    auto list = resolveHostAddresses(host);
    if (!list || list->empty()) return std::nullopt;
    // The remainder keeps the index in range: with three addresses and a random 7 it is 1, the
    // second address. A single address needs no random number.
    const std::size_t index = list->size() > 1 ? hostAddressRandom() % list->size() : 0;
    std::string picked = (*list)[index];
    list->clear();
    return picked;
}
