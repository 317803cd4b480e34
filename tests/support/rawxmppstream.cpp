/*
 * Speaks XMPP over a plain loopback TCP socket, so that a test controls each stanza sent and sees
 * each answer. Bytes read by readMore() go to the parser, which calls back handleTag(); that puts
 * stanzas in a queue from which next() and waitFor() take them. The socket is non-blocking and
 * waiting is done in poll() under a time limit. The order is connect(), open(), authPlain(),
 * open() again, then bind(); loginPlain() does all but the connect.
 */
#include "tests/support/rawxmppstream.h"

#include "tests/support/descriptors.h"
#include "xmpp/xml/base64.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>
#include <climits>

namespace kxtest {

namespace {

using Clock = std::chrono::steady_clock;

const char* const kSasl = "urn:ietf:params:xml:ns:xmpp-sasl";
const char* const kBind = "urn:ietf:params:xml:ns:xmpp-bind";
const char* const kSession = "urn:ietf:params:xml:ns:xmpp-session";

}  // namespace

// A null tag answers false, so the result of a timed-out wait can be passed directly.
bool hasChild(const xmpp::Tag* tag, const std::string& name, const std::string& xmlns) {
    return tag && tag->hasChildWithAttribute(name, "xmlns", xmlns);
}

std::vector<std::string> saslMechanisms(const xmpp::Tag* features) {
    std::vector<std::string> out;
    if (!features) return out;
    const xmpp::Tag* mechanisms = features->childWithAttribute("mechanisms", "xmlns", kSasl);
    if (!mechanisms) return out;
    for (const xmpp::Tag* m : mechanisms->childrenNamed("mechanism")) out.push_back(m->text());
    return out;
}

// The parser keeps reporting to this object's address, so the object must outlive it and stay in
// place.
RawXmppStream::RawXmppStream() : m_parser(std::make_unique<xmpp::Parser>(static_cast<xmpp::TagHandler*>(this))) {}

RawXmppStream::~RawXmppStream() { close(); }

bool RawXmppStream::connect(uint16_t port, Timeout timeout) {
    close();
    m_broken = false;
    m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (m_fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        // A non-blocking connect normally ends here with EINPROGRESS. The socket turns writable
        // when the attempt finishes, whether it worked or not, so SO_ERROR has to tell: a port
        // without a listener gives ECONNREFUSED there.
        if (errno != EINPROGRESS) {
            close();
            return false;
        }
        pollfd p{m_fd, POLLOUT, 0};
        int error = 0;
        socklen_t length = sizeof error;
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1 ||
            ::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
            close();
            return false;
        }
    }
    return true;
}

// Can be called repeatedly. Tags already queued can still be fetched with next() afterwards.
void RawXmppStream::close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}

bool RawXmppStream::send(const std::string& xml) {
    size_t sent = 0;
    while (m_fd >= 0 && sent < xml.size()) {
        const ssize_t n = ::send(m_fd, xml.data() + sent, xml.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            // The kernel may take only a part: if 60000 of 100000 bytes went out, the next round
            // sends from offset 60000.
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // The send buffer is full; wait for room, up to the default timeout for each such wait.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{m_fd, POLLOUT, 0};
            if (::poll(&p, 1, static_cast<int>(kDefaultTimeout.count())) == 1) continue;
        }
        // Part of a stanza may already be out, so the stream can't be continued; readMore()
        // refuses from here on.
        m_broken = true;
        return false;
    }
    return m_fd >= 0;
}

// Stores deep copies, so the queue owns its tags whatever the parser does with its own. The stream
// header is kept apart and so is never returned by next().
void RawXmppStream::handleTag(xmpp::Tag* tag) {
    if (tag->elementName() == "stream:stream")
        m_header.reset(tag->deepCopy());
    else
        m_queue.emplace_back(tag->deepCopy());
}

void RawXmppStream::handleTagError(xmpp::Tag*, const std::string&) { m_broken = true; }

// Feeds one chunk to the parser. True means that bytes arrived, not that a tag is complete: a
// chunk can finish none or several, so next() checks the queue again.
bool RawXmppStream::readMore(Clock::time_point deadline) {
    if (m_fd < 0 || m_broken) return false;
    while (true) {
        pollfd p{m_fd, POLLIN, 0};
        const int r = ::poll(&p, 1, remainingMs(deadline));
        if (r < 0 && errno == EINTR) continue;
        // A timeout leaves the stream usable for a later read, whereas end of stream or a receive
        // error below marks it broken.
        if (r <= 0) return false;
        char chunk[16384];
        const ssize_t n = ::recv(m_fd, chunk, sizeof chunk, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        if (n <= 0) {
            m_broken = true;
            return false;
        }
        m_parser->feed(chunk, static_cast<size_t>(n));
        return true;
    }
}

std::unique_ptr<xmpp::Tag> RawXmppStream::next(Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    while (m_queue.empty()) {
        if (!readMore(deadline)) return nullptr;
    }
    auto tag = std::move(m_queue.front());
    m_queue.pop_front();
    return tag;
}

// Tags that don't match are dropped, not put back: a presence arriving before the awaited iq is
// lost. All rounds share one deadline, so unrelated traffic can't prolong the wait.
std::unique_ptr<xmpp::Tag> RawXmppStream::waitFor(const std::function<bool(const xmpp::Tag&)>& match, Timeout timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
        auto tag = next(std::chrono::milliseconds(remainingMs(deadline)));
        if (!tag || match(*tag)) return tag;
    }
}

std::unique_ptr<xmpp::Tag> RawXmppStream::open(const std::string& domain, Timeout timeout) {
    // A new stream starts a new document: whatever the old parser held is void.
    m_parser = std::make_unique<xmpp::Parser>(static_cast<xmpp::TagHandler*>(this));
    // Leftovers of the previous stream must not be taken for answers on this one.
    m_header.reset();
    m_queue.clear();
    const std::string head = "<?xml version='1.0'?><stream:stream to='" + xmpp::Tag::escapeEntities(domain) +
                             "' xmlns='jabber:client' xmlns:stream='http://etherx.jabber.org/streams'"
                             " version='1.0'>";
    if (!send(head)) return nullptr;
    return waitFor([](const xmpp::Tag& t) { return t.elementName() == "stream:features"; }, timeout);
}

std::string RawXmppStream::nextId() { return "raw" + std::to_string(++m_idCounter); }

// The payload goes in as given, so callers escape their text. The answer is matched by id and not
// by type, so an error answer is returned too and the caller must check the type.
std::unique_ptr<xmpp::Tag> RawXmppStream::iq(const std::string& type, const std::string& payload, const std::string& to,
                                             Timeout timeout) {
    const std::string id = nextId();
    std::string xml = "<iq type='" + type + "' id='" + id + "'";
    if (!to.empty()) xml += " to='" + xmpp::Tag::escapeEntities(to) + "'";
    xml += ">" + payload + "</iq>";
    if (!send(xml)) return nullptr;
    return waitFor([&id](const xmpp::Tag& t) { return t.elementName() == "iq" && t.attributeValue("id") == id; },
                   timeout);
}

std::unique_ptr<xmpp::Tag> RawXmppStream::authPlain(const std::string& user, const std::string& password,
                                                    Timeout timeout) {
    // PLAIN joins an empty authorization identity, the user and the password with zero bytes:
    // "juliet" and "secret" make 1 + 6 + 1 + 6 = 14 bytes. push_back is used because appending the
    // literal "\0" would add nothing.
    std::string message;
    message.push_back('\0');
    message += user;
    message.push_back('\0');
    message += password;
    if (!send(std::string("<auth xmlns='") + kSasl + "' mechanism='PLAIN'>" + xmpp::Base64::encode(message) +
              "</auth>"))
        return nullptr;
    // Returns whatever tag comes next, success or failure, for the caller to tell apart.
    return next(timeout);
}

std::string RawXmppStream::bind(const std::string& resource, Timeout timeout) {
    auto answer = iq("set",
                     std::string("<bind xmlns='") + kBind + "'><resource>" + xmpp::Tag::escapeEntities(resource) +
                         "</resource></bind>",
                     std::string(), timeout);
    if (!answer || answer->attributeValue("type") != "result") return std::string();
    const xmpp::Tag* bound = answer->childNamed("bind");
    const xmpp::Tag* jid = bound ? bound->childNamed("jid") : nullptr;
    // The server's own answer counts here, as it may assign another resource than the one asked
    // for.
    return jid ? jid->text() : std::string();
}

std::string RawXmppStream::loginPlain(const std::string& domain, const std::string& user, const std::string& password,
                                      const std::string& resource, std::unique_ptr<xmpp::Tag>* features) {
    if (!open(domain)) return std::string();
    auto answer = authPlain(user, password);
    if (!answer || answer->elementName() != "success") return std::string();
    // After SASL success XMPP requires a new stream on the same connection, and its features now
    // offer binding instead of mechanisms.
    auto after = open(domain);
    if (!after) return std::string();
    const std::string jid = bind(resource);
    if (jid.empty()) return jid;
    // The session request is sent only when the server lists it in the second features.
    if (hasChild(after.get(), "session", kSession)) {
        auto session = iq("set", std::string("<session xmlns='") + kSession + "'/>");
        if (!session || session->attributeValue("type") != "result") return std::string();
    }
    // Handed over last, so on a failed login the caller's pointer is unchanged.
    if (features) *features = std::move(after);
    return jid;
}

// Needs an opened stream. The result or error answer is returned as it is, null when none came in
// time.
std::unique_ptr<xmpp::Tag> RawXmppStream::registerAccount(const std::string& user, const std::string& password,
                                                          Timeout timeout) {
    return iq("set",
              "<query xmlns='jabber:iq:register'><username>" + xmpp::Tag::escapeEntities(user) +
                  "</username><password>" + xmpp::Tag::escapeEntities(password) + "</password></query>",
              std::string(), timeout);
}

}  // namespace kxtest
