/*
 * Holds the client's settings behind one mutex and converts between account names, JIDs and host
 * texts. The constructor fills in the defaults, and the plain getters and setters pass through
 * read() and write(), which lock for a single copy or move, so two calls in a row are not one
 * atomic step. The picture server is the exception: picServerAddress() replaces its stored host by
 * a looked-up address, using a second mutex to keep the slow look-up outside the field lock. The
 * text helpers are static and touch no record.
 */
#include "core/bridge/globalconfig.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include "core/bridge/kxversion.h"
#include "core/utility/stringextensions.h"
#include "core/utility/trace.h"
#include "core/utility/uuidtext.h"
#include "platform/hostlookup.h"
#include "xmpp/stream/hostresolver.h"
#include "xmpp/xml/servicedomain.h"

#ifndef KX_PICTURE_SERVER
#define KX_PICTURE_SERVER KX_SERVICE_DOMAIN
#endif

namespace {

// Exact, case-sensitive, left to right, non-overlapping; the replacement is
// not scanned again.
std::string replaceAll(std::string text, const std::string& from, const std::string& to) {
    // `text` is a by-value copy, so the edit in place leaves the caller's string alone.
    replaceEvery(text, from, to);
    return text;
}

}  // namespace

GlobalConfig& GlobalConfig::instance() {
    // Only the pointer is static, so no destructor runs at exit; the language makes the first
    // initialisation safe when several threads arrive together.
    static GlobalConfig* const config = new GlobalConfig;
    return *config;
}

// The offline-file server and password are not listed and start empty. The port and build number
// have no initialiser in the class, so they must be set here.
GlobalConfig::GlobalConfig()
    : m_picServer(defaultPicServer()),
      m_headPhotoServer(defaultHeadPhotoServer()),
      m_userCachePath(placeholderFolder()),
      m_bigHeadPath(placeholderFolder()),
      m_smallHeadPath(placeholderFolder()),
      m_appIconPath(placeholderFolder()),
      m_updateUrl(defaultUpdateUrl()),
      m_loginServer(defaultLoginServer()),
      m_port(xmpp::HostResolver::kDefaultPort),
      m_buildNumber(kKXBuildNumber),
      m_clientVersion(kKXProductVersion) {}

GlobalConfig::~GlobalConfig() = default;

std::string GlobalConfig::defaultLoginServer() { return xmpp::SERVICE_DOMAIN; }
std::string GlobalConfig::defaultPicServer() { return KX_PICTURE_SERVER; }
std::string GlobalConfig::defaultHeadPhotoServer() { return xmpp::SERVICE_DOMAIN; }
// Built from the default picture server, not from the one stored in a record. After setPicServer()
// the update URL keeps its old host until setUpdateUrl() is called, for instance with
// updateUrlOn().
std::string GlobalConfig::defaultUpdateUrl() { return updateUrlOn(defaultPicServer()); }
std::string GlobalConfig::updateUrlOn(const std::string& httpServer) {
    return "http://" + httpServer + "/linuxversion.txt";
}
std::string GlobalConfig::placeholderFolder() { return "/nonexistent/kx/"; }

std::string GlobalConfig::picServer() const { return read(m_picServer); }
// Takes only the field lock, so it does not wait for a running look-up; picServerAddress() notices
// the change by comparing texts.
void GlobalConfig::setPicServer(std::string value) { write(m_picServer, std::move(value)); }

std::string GlobalConfig::headPhotoServer() const { return read(m_headPhotoServer); }
void GlobalConfig::setHeadPhotoServer(std::string value) { write(m_headPhotoServer, std::move(value)); }

std::string GlobalConfig::userCachePath() const { return read(m_userCachePath); }
void GlobalConfig::setUserCachePath(std::string value) { write(m_userCachePath, std::move(value)); }

std::string GlobalConfig::bigHeadPath() const { return read(m_bigHeadPath); }
void GlobalConfig::setBigHeadPath(std::string value) { write(m_bigHeadPath, std::move(value)); }

std::string GlobalConfig::smallHeadPath() const { return read(m_smallHeadPath); }
void GlobalConfig::setSmallHeadPath(std::string value) { write(m_smallHeadPath, std::move(value)); }

std::string GlobalConfig::appIconPath() const { return read(m_appIconPath); }
void GlobalConfig::setAppIconPath(std::string value) { write(m_appIconPath, std::move(value)); }

std::string GlobalConfig::offlineFileServer() const { return read(m_offlineFileServer); }
void GlobalConfig::setOfflineFileServer(std::string value) { write(m_offlineFileServer, std::move(value)); }

std::string GlobalConfig::offlineFilePassword() const { return read(m_offlineFilePassword); }
void GlobalConfig::setOfflineFilePassword(std::string value) { write(m_offlineFilePassword, std::move(value)); }

std::string GlobalConfig::updateUrl() const { return read(m_updateUrl); }
void GlobalConfig::setUpdateUrl(std::string value) { write(m_updateUrl, std::move(value)); }

std::string GlobalConfig::loginServer() const { return read(m_loginServer); }
void GlobalConfig::setLoginServer(std::string value) { write(m_loginServer, std::move(value)); }

std::int32_t GlobalConfig::port() const { return read(m_port); }
void GlobalConfig::setPort(std::int32_t value) { write(m_port, value); }

std::int32_t GlobalConfig::buildNumber() const { return read(m_buildNumber); }
void GlobalConfig::setBuildNumber(std::int32_t value) { write(m_buildNumber, value); }

std::string GlobalConfig::clientVersion() const { return read(m_clientVersion); }
void GlobalConfig::setClientVersion(std::string value) { write(m_clientVersion, std::move(value)); }

bool GlobalConfig::picServerResolved() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_picServerResolved;
}

// Reads the host under the field lock, releases it for the look-up, then locks again to store the
// result. Callers queue on m_resolveMutex, and whoever waited behind a successful look-up finds
// the flag set and returns at once.
std::string GlobalConfig::picServerAddress() {
    std::lock_guard<std::mutex> resolving(m_resolveMutex);
    std::string host;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_picServerResolved) return m_picServer;
        host = m_picServer;
    }
    // The look-up may block for seconds; the other fields stay readable.
    std::string address = host;
    // m_resolveMutex is still held here and is not recursive, so a replaced look-up function must
    // not call picServerAddress() on the same record; the plain getters are fine.
    const bool resolved = resolveHostAddress(address);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A text written during the look-up wins; it is resolved on the next call.
    if (resolved && m_picServer == host) {
        m_picServer = std::move(address);
        m_picServerResolved = true;
    }
    // Returns the field rather than `address`, so the caller gets the stored text in each case:
    // the new address, the unresolved host, or a text set in the meantime.
    return m_picServer;
}

// Splits off the port, looks up the bare host and writes `host` only once a usable address is
// found, so each failure path leaves it untouched.
bool GlobalConfig::resolveHostAddress(std::string& host) {
    if (host.empty()) return false;
    // A server on another port than 80 is written "host:port" (or
    // "[v6]:port"): only the host is looked up, and the port is kept. Looked
    // up whole, such a text is never found, so it would stay unresolved and
    // be looked up again on every call, even with a literal address.
    std::string name = host;
    std::string port;
    const std::size_t colon = host.rfind(':');
    if (host.front() == '[') {
        const std::size_t close = host.find(']');
        // The bracket must end the text or be followed directly by the last colon. "[::1]:80" has
        // `close` at 4 and `colon` at 5, giving name "::1" and port ":80"; any other bracketed
        // form is looked up whole.
        if (close != std::string::npos && (close + 1 == host.size() || close + 1 == colon)) {
            name = host.substr(1, close - 1);
            port = host.substr(close + 1);
        }
    } else if (colon != std::string::npos && host.find(':') == colon) {
        name = host.substr(0, colon);
        port = host.substr(colon);
    }
    // Reached by a text that is only a port, such as ":80".
    if (name.empty()) return false;
    if (inet_addr(name.c_str()) == 0) return true;  // the zero address needs no look-up
    const std::vector<std::string> addresses = platform::lookupHost(name);
    for (const std::string& address : addresses) {
        if (address.empty()) continue;
        // Without brackets the port would blend into an IPv6 address: "fe80::1" with ":80" becomes
        // "[fe80::1]:80". With no port the address is written bare, even if the input had
        // brackets.
        const bool bracketed = !port.empty() && address.find(':') != std::string::npos;
        host = bracketed ? "[" + address + "]" + port : address + port;
        return true;
    }
    kxTrace("gethostbyname error for host:" + host);
    return false;
}

// The replacement is not tied to a record, so it affects every GlobalConfig, including those made
// by tests.
void GlobalConfig::setHostLookup(HostLookup lookup) { platform::setHostLookup(std::move(lookup)); }

std::vector<std::string> GlobalConfig::systemHostLookup(const std::string& host) {
    return platform::systemHostLookup(host);
}

std::string GlobalConfig::userToJid(const std::string& account) {
    // The account's "@" signs are replaced before the domain is appended; the other way round the
    // separator itself would become "#".
    return replaceAll(account, "@", "#") + "@" + xmpp::SERVICE_DOMAIN;
}

// The domain goes first, while account signs are still "#". With D as the service domain, "a#D@D"
// becomes "a#D" and then "a@D"; in the reverse order both "@D" parts would be removed.
std::string GlobalConfig::jidToUser(const std::string& jid) { return replaceAll(stripServiceDomain(jid), "#", "@"); }

std::string GlobalConfig::stripServiceDomain(const std::string& text) {
    return replaceAll(text, "@" + xmpp::SERVICE_DOMAIN, "");
}

std::string GlobalConfig::shortUserName(const std::string& text) { return textBefore(text, "#"); }

std::string GlobalConfig::textBefore(const std::string& text, const std::string& separator) {
    // An empty separator is found at position 0, which would give an empty result instead of the
    // whole text.
    if (separator.empty()) return text;
    const std::size_t pos = text.find(separator);
    return pos == std::string::npos ? text : text.substr(0, pos);
}

std::string GlobalConfig::textAfter(const std::string& text, const std::string& separator) {
    if (separator.empty()) return text;
    const std::size_t pos = text.find(separator);
    // Skips the whole separator: "a::b" with "::" is found at 1 and cut from 3, giving "b". A
    // separator at the very end gives an empty text.
    return pos == std::string::npos ? text : text.substr(pos + separator.size());
}

std::string generateUuidString() { return randomUuidText(); }
