/*
 * Derives the offline-file server's URL, numeric host and port from the address in the global
 * configuration. The host and port getters begin with offlineServerURL and split its result, so a
 * changed address reaches them on the next call. The URL and the looked-up host are each kept
 * beside the value they were made from, and that value decides whether they still hold.
 */
#include "app/storage/services/kxclientconfig.h"

#include <arpa/inet.h>

#include <cstdint>

#include "core/bridge/globalconfig.h"

namespace client_config_detail {

bool isNumericAddress(const std::string& host) {
    unsigned char buffer[16];
    // Sixteen bytes hold either address family; only the success of the parse matters.
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

bool allDigits(const std::string& text) {
    if (text.empty()) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

}  // namespace client_config_detail

KXClientConfig& KXClientConfig::shareClientConfig() {
    // The instance is never deleted, so the reference stays valid even while the process exits.
    static KXClientConfig* const instance = new KXClientConfig(GlobalConfig::instance());
    return *instance;
}

KXClientConfig::KXClientConfig(GlobalConfig& config) : m_config(config) {}

std::optional<std::string> KXClientConfig::offlineServerURL() {
    // Read before locking, so the mutex is not held during the call into the configuration.
    const std::string address = m_config.offlineFileServer();
    std::lock_guard lock(m_mutex);
    if (address.empty()) return std::nullopt;
    if (!m_serverURL || address != m_urlAddress) {
        m_urlAddress = address;
        m_serverURL = "http://" + address;
    }
    return m_serverURL;
}

std::string KXClientConfig::offlinePwd() const { return m_config.offlineFilePassword(); }

std::optional<KXClientConfig::HostPort> KXClientConfig::splitURL(const std::string& url) {
    std::string rest = url;
    if (const auto scheme = rest.find("://"); scheme != std::string::npos) rest = rest.substr(scheme + 3);
    // The authority ends at the path, the query or the fragment.
    rest = rest.substr(0, rest.find_first_of("/?#"));
    // The last "@" ends the user part, so "a@b@host" gives "host".
    if (const auto at = rest.rfind('@'); at != std::string::npos) rest = rest.substr(at + 1);
    HostPort parts;
    std::string portText;
    bool hasPort = false;
    if (!rest.empty() && rest.front() == '[') {
        const auto close = rest.find(']');
        if (close == std::string::npos) return std::nullopt;
        // For "[::1]:8080" the bracket closes at index 4, giving host "::1" and leaving ":8080"
        // for the port.
        parts.host = rest.substr(1, close - 1);
        const std::string after = rest.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            hasPort = true;
            portText = after.substr(1);
        }
    } else {
        const auto colon = rest.find(':');
        // Two colons without brackets: not a host and port.
        if (colon != std::string::npos && rest.find(':', colon + 1) != std::string::npos) return std::nullopt;
        parts.host = rest.substr(0, colon);
        if (colon != std::string::npos) {
            hasPort = true;
            portText = rest.substr(colon + 1);
        }
    }
    if (parts.host.empty()) return std::nullopt;
    if (hasPort && !portText.empty()) {
        // The digit test refuses "+80", which stoul would accept, and nine digits at most keep
        // stoul from overflowing. "0080" becomes "80"; an empty port, as in "host:", counts as
        // none.
        if (!client_config_detail::allDigits(portText) || portText.size() > 9) return std::nullopt;
        // Decimal text without leading zeros, as a number prints.
        parts.port = std::to_string(std::stoul(portText));
    }
    return parts;
}

std::optional<std::string> KXClientConfig::offlineServerHost() {
    const auto url = offlineServerURL();
    if (!url) return std::nullopt;
    {
        std::lock_guard lock(m_mutex);
        if (m_ipAddress && m_ipForURL == *url) return m_ipAddress;
    }
    const auto parts = splitURL(*url);
    if (!parts) return std::nullopt;
    std::string address = parts->host;
    // A numeric host needs no look-up.
    if (!client_config_detail::isNumericAddress(address) && !GlobalConfig::resolveHostAddress(address))
        return std::nullopt;
    // Two threads may look up at once; writing URL and address under one lock keeps them a
    // matching pair.
    std::lock_guard lock(m_mutex);
    m_ipForURL = *url;
    m_ipAddress = address;
    return address;
}

std::optional<std::string> KXClientConfig::offlineServerHostPort() {
    const auto url = offlineServerURL();
    if (!url) return std::nullopt;
    const auto parts = splitURL(*url);
    if (!parts) return std::nullopt;
    // Nullopt may mean no address, an unreadable URL or no port; no default port is filled in.
    return parts->port;
}
