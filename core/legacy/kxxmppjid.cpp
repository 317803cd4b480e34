/*
 * Parses, stores and writes the text form of a JID as three optional parts. Text enters through
 * resetString, which first runs checkJidStr so that an "@" inside the account is not taken for the
 * server separator; the writers bareOf and full turn it back into "#". Stored parts stay absent
 * when not given, and defaults are filled in only on reading or writing. The mutex is not
 * recursive, so the members that hold it call only helpers that take no lock of that object.
 */
#include "core/legacy/kxxmppjid.h"

#include <string_view>
#include <utility>

#include "xmpp/xml/servicedomain.h"

namespace {

void kxjidReplaceAll(std::string& text, char from, char to) {
    for (char& c : text)
        if (c == from) c = to;
}

KXXmppJID::Text kxjidNodeForm(const KXXmppJID::Text& user) {
    if (!user) return std::nullopt;
    std::string node = *user;
    kxjidReplaceAll(node, '@', '#');
    return node;
}

}  // namespace

const std::string& KXXmppJID::defaultServer() {
    static const std::string server = "@" + xmpp::SERVICE_DOMAIN;
    return server;
}

const std::string& KXXmppJID::defaultResource() {
    static const std::string resource = "vudaz2008";
    return resource;
}

// Written by hand because a mutex cannot be copied. The new object needs no lock, since no other
// thread can see it yet.
KXXmppJID::KXXmppJID(const KXXmppJID& other) {
    Parts p = other.parts();
    m_user = std::move(p.user);
    m_server = std::move(p.server);
    m_resource = std::move(p.resource);
}

KXXmppJID& KXXmppJID::operator=(const KXXmppJID& other) {
    if (this == &other) return *this;
    // The other object's lock is released again inside parts() before this one is taken, so a = b
    // and b = a on two threads cannot deadlock.
    Parts p = other.parts();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(p.user);
    m_server = std::move(p.server);
    m_resource = std::move(p.resource);
    return *this;
}

KXXmppJID KXXmppJID::jidWithUser(Text user) { return jidWithUser(std::move(user), defaultServer(), defaultResource()); }

KXXmppJID KXXmppJID::jidWithUser(Text user, Text server) {
    return jidWithUser(std::move(user), std::move(server), defaultResource());
}

KXXmppJID KXXmppJID::jidWithUser(Text user, Text server, Text resource) {
    KXXmppJID jid;
    // Stored defaults are real values: after the one-argument form resource() answers the default,
    // while a default-constructed object answers absent.
    jid.m_user = std::move(user);
    jid.m_server = std::move(server);
    jid.m_resource = std::move(resource);
    return jid;
}

KXXmppJID KXXmppJID::jidWithString(const Text& text) {
    KXXmppJID jid;
    jid.resetString(text);
    return jid;
}

void KXXmppJID::resetUser(Text user) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(user);
}

void KXXmppJID::resetUser(Text user, Text server) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(user);
    m_server = std::move(server);
}

void KXXmppJID::resetUser(Text user, Text server, Text resource) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(user);
    m_server = std::move(server);
    m_resource = std::move(resource);
}

KXXmppJID::Text KXXmppJID::checkJidStr(const Text& text) const {
    if (!text || text->empty()) return text;
    const std::string& marker = defaultServer();
    const std::size_t at = text->find(marker);
    if (at == std::string::npos) return text;
    const std::string prefix = text->substr(0, at);
    // Also covers an empty prefix, which the loop below could never step past.
    if (prefix.find('@') == std::string::npos) return text;
    std::string converted = prefix;
    kxjidReplaceAll(converted, '@', '#');
    // Every copy of the prefix, also one behind the marker.
    std::string out;
    out.reserve(text->size());
    std::size_t from = 0;
    // With "@D" as the default server, "a@b@D/r" has its marker at 3 and the prefix "a@b", and
    // becomes "a#b@D/r". The search resumes behind each hit in the source text, so replaced text
    // is not scanned again.
    for (std::size_t hit = text->find(prefix); hit != std::string::npos; hit = text->find(prefix, from)) {
        out.append(*text, from, hit - from);
        out += converted;
        from = hit + prefix.size();
    }
    out.append(*text, from, std::string::npos);
    return out;
}

void KXXmppJID::resetString(const Text& text) {
    Parts p;
    if (text && !text->empty()) {
        // Most texts need no conversion: read them in place.
        std::string converted;
        std::string_view normal = *text;
        const std::size_t marker = text->find(defaultServer());
        // The marker itself begins with "@", so the first "@" is at most at the marker; strictly
        // before it means that the account holds one. The converted string is declared outside
        // this block because the view refers to it until the parts are copied.
        if (marker != std::string::npos && text->find('@') < marker) {
            converted = *checkJidStr(text);
            normal = converted;
        }
        const std::size_t at = normal.find('@');
        const std::size_t slash = normal.find('/');
        std::string user;
        if (at == std::string_view::npos && slash == std::string_view::npos) {
            user = normal;
        } else if (slash == std::string_view::npos || (at != std::string_view::npos && at < slash)) {
            // For "a#b@D/r", at is 3 and slash is 5: user "a#b", server "@D" with its "@" kept,
            // resource "r". Only the first "/" splits; a trailing one gives an empty resource, not
            // an absent one.
            user = normal.substr(0, at);
            if (slash == std::string_view::npos) {
                p.server = std::string(normal.substr(at));
            } else {
                p.server = std::string(normal.substr(at, slash - at));
                p.resource = std::string(normal.substr(slash + 1));
            }
        } else {
            // "/" first (with or without a later "@"): user and resource.
            user = normal.substr(0, slash);
            p.resource = std::string(normal.substr(slash + 1));
        }
        // Only the user is converted; server and resource keep any "#".
        kxjidReplaceAll(user, '#', '@');
        p.user = std::move(user);
    }
    // Parsing is done before locking, so readers see either the old three parts or the new ones.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_user = std::move(p.user);
    m_server = std::move(p.server);
    m_resource = std::move(p.resource);
}

// Gives the stored parts without defaults, so that a copy keeps absent parts absent.
KXXmppJID::Parts KXXmppJID::parts() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return Parts{m_user, m_server, m_resource};
}

KXXmppJID::Text KXXmppJID::user() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_user;
}

KXXmppJID::Text KXXmppJID::server() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_server ? m_server : Text(defaultServer());
}

KXXmppJID::Text KXXmppJID::resource() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_resource;
}

KXXmppJID::Text KXXmppJID::bareUser() const { return kxjidNodeForm(user()); }

// Takes no lock: bare() and full() hold it while passing their members.
KXXmppJID::Text KXXmppJID::bareOf(const Text& user, const Text& storedServer) {
    if (!user) return std::nullopt;
    const std::string& server = storedServer ? *storedServer : defaultServer();
    std::string bare;
    bare.reserve(user->size() + server.size() + 1);
    bare = *user;
    kxjidReplaceAll(bare, '@', '#');
    // Stored servers "@D" and "D" both give "a#b@D" for the user "a@b"; an empty stored server is
    // not replaced by the default and gives "a#b@".
    if (server.find('@') == std::string::npos) bare += '@';
    bare += server;
    return bare;
}

KXXmppJID::Text KXXmppJID::bare() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return bareOf(m_user, m_server);
}

KXXmppJID::Text KXXmppJID::full() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    Text text = bareOf(m_user, m_server);
    // Without a user there is no JID text at all, not a lone "/" and resource.
    if (!text) return text;
    *text += '/';
    *text += m_resource ? *m_resource : defaultResource();
    return text;
}

namespace {

template <typename Reader>
KXXmppJID::Text kxjidCheck(const KXXmppJID::Text& text, Reader reader) {
    // Needed because server() falls back to the default: without this test an empty text would
    // yield a server.
    if (!text || text->empty()) return std::nullopt;
    return reader(KXXmppJID::jidWithString(text));
}

}  // namespace

KXXmppJID::Text KXXmppJID::checkUser(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.user(); });
}
KXXmppJID::Text KXXmppJID::checkBare(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.bare(); });
}
KXXmppJID::Text KXXmppJID::checkFull(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.full(); });
}
KXXmppJID::Text KXXmppJID::checkServer(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.server(); });
}
KXXmppJID::Text KXXmppJID::checkResource(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.resource(); });
}
// The "#" survives a round trip: "a#b@D" is parsed to the user "a@b" and written again as "a#b".
KXXmppJID::Text KXXmppJID::checkBareUser(const Text& text) {
    return kxjidCheck(text, [](const KXXmppJID& j) { return j.bareUser(); });
}
