#pragma once
// The offline-file server settings of the global configuration, in the forms
// the offline file transfer uses: the server URL, its host's numeric address,
// its port and the check password.
//
// The address arrives with the global-configuration query after login. The
// URL is built only from a non-empty address, and again whenever the address
// changes, so a call made before the configuration arrives does not fix an
// empty "http://" for the process. The numeric address is
// kept for the address it was looked up for; a failed look-up is not kept,
// so the next call tries again.
//
// Threads: every member may be called from any thread. The mutex covers the
// kept URL and address; the host look-up runs without it.
#include <mutex>
#include <optional>
#include <string>

class GlobalConfig;

class KXClientConfig {
public:
    // The process's instance, on GlobalConfig::instance(); made once.
    static KXClientConfig& shareClientConfig();

    // An instance on the given configuration (tests).
    explicit KXClientConfig(GlobalConfig& config);
    KXClientConfig(const KXClientConfig&) = delete;
    KXClientConfig& operator=(const KXClientConfig&) = delete;

    // "http://" followed by the offline-file server address; nothing while
    // the configuration has no address.
    std::optional<std::string> offlineServerURL();
    // The offline-file password, read anew at every call.
    std::string offlinePwd() const;
    // The numeric address of the URL's host (a numeric host as it is, a
    // name through GlobalConfig::resolveHostAddress); nothing without a URL
    // or when the look-up fails.
    std::optional<std::string> offlineServerHost();
    // The URL's port as decimal text; nothing when the URL has none.
    std::optional<std::string> offlineServerHostPort();

    // The parts of a URL's authority: host (IPv6 without brackets) and port
    // text as written; nullopt when the URL cannot be read.
    struct HostPort {
        std::string host;
        std::optional<std::string> port;
    };
    static std::optional<HostPort> splitURL(const std::string& url);

private:
    GlobalConfig& m_config;
    mutable std::mutex m_mutex;
    // The address m_serverURL was built from.
    std::string m_urlAddress;
    std::optional<std::string> m_serverURL;
    // The URL m_ipAddress was looked up for.
    std::string m_ipForURL;
    std::optional<std::string> m_ipAddress;
};
