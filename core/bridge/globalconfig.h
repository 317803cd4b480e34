#pragma once
// The core's process-wide settings (servers, port, versions, local folders,
// the offline-file service) and the helpers every layer uses to turn account
// names into JIDs and back.
//
// The main thread, the proxy queue and the picture worker all read and write
// the record, so every field sits behind the record's mutex: getters return
// copies and setters replace the whole text.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

class GlobalConfig {
public:
    // Looks a host name up; gives the answer's address texts in order, or
    // nothing when the look-up failed.
    using HostLookup = std::function<std::vector<std::string>(const std::string& host)>;

    // The one record of the process, made with the defaults on first use and
    // never destroyed (queues may still read it while the process exits).
    static GlobalConfig& instance();

    // A record with the defaults; the application uses instance(), tests make
    // their own.
    GlobalConfig();
    virtual ~GlobalConfig();
    GlobalConfig(const GlobalConfig&) = delete;
    GlobalConfig& operator=(const GlobalConfig&) = delete;

    // Every default host is the service domain, so one build setting points
    // the whole client at a deployment; the picture server has a build
    // setting of its own (KX_PICTURE_SERVER, HOST[:PORT], by default the
    // service domain on port 80), and the application's user defaults may
    // name another.
    static std::string defaultLoginServer();
    static std::string defaultPicServer();
    static std::string defaultHeadPhotoServer();
    // The update file lies on the service's HTTP host, the one that serves
    // the chat pictures: "http://" + host + "/linuxversion.txt" (a Linux
    // build reads the Linux one), the default picture server's by default.
    static std::string defaultUpdateUrl();
    static std::string updateUrlOn(const std::string& httpServer);
    // Stands for the folders until the application sets the real ones; it
    // names a folder that does not exist, so a stray write fails instead of
    // landing somewhere unexpected.
    static std::string placeholderFolder();

    std::string picServer() const;
    void setPicServer(std::string value);
    std::string headPhotoServer() const;
    void setHeadPhotoServer(std::string value);
    std::string userCachePath() const;
    void setUserCachePath(std::string value);
    std::string bigHeadPath() const;
    void setBigHeadPath(std::string value);
    std::string smallHeadPath() const;
    void setSmallHeadPath(std::string value);
    std::string appIconPath() const;
    void setAppIconPath(std::string value);
    std::string offlineFileServer() const;
    void setOfflineFileServer(std::string value);
    std::string offlineFilePassword() const;
    void setOfflineFilePassword(std::string value);
    std::string updateUrl() const;
    void setUpdateUrl(std::string value);
    std::string loginServer() const;
    void setLoginServer(std::string value);
    std::int32_t port() const;
    void setPort(std::int32_t value);
    // The product version text ("0.9.0") and the build number; a build
    // number below 1 is unknown (a build without one).
    std::int32_t buildNumber() const;
    void setBuildNumber(std::int32_t value);
    std::string clientVersion() const;
    void setClientVersion(std::string value);
    // True once the picture server text holds a resolved address; never
    // cleared, so a picture server written later is handed out as written.
    bool picServerResolved() const;

    // The picture server, resolved to an address text on the first success
    // (outgoing messages carry it). A failed look-up keeps the host name and
    // is tried again on the next call. Concurrent first calls share one
    // look-up; the look-up runs without the field lock.
    std::string picServerAddress();

    // Replaces a host name by the text of its first address (IPv4 answers
    // before IPv6). False for an empty text and when the look-up fails; the
    // text then stays as it was. "0.0.0.0" (and the other spellings of the
    // zero address) stays unchanged and counts as resolved. A ":port" after
    // the host (brackets around an IPv6 host) is kept; only the host is
    // looked up.
    static bool resolveHostAddress(std::string& host);

    // Replaces the process's host look-up (platform/hostlookup.h, which the
    // resolver utility and the reachability watcher ask too); an empty
    // function restores the system's.
    static void setHostLookup(HostLookup lookup);
    // The system's look-up (getaddrinfo): IPv4 addresses first, then IPv6.
    static std::vector<std::string> systemHostLookup(const std::string& host);

    // "a@b" -> "a#b@" + service domain. No test is made: a JID gets a second
    // domain, the empty text gives "@" + service domain.
    static std::string userToJid(const std::string& account);
    // Removes every "@" + service domain, then turns every "#" into "@"; a
    // resource survives ("a#b@D/r" -> "a@b/r").
    static std::string jidToUser(const std::string& jid);
    // Removes every "@" + service domain; "#" stays.
    static std::string stripServiceDomain(const std::string& text);
    // The part before the first "#", or the whole text.
    static std::string shortUserName(const std::string& text);
    // The part before / after the first separator; the whole text when the
    // separator is empty or missing.
    static std::string textBefore(const std::string& text, const std::string& separator);
    static std::string textAfter(const std::string& text, const std::string& separator);

private:
    template <class T>
    T read(const T& field) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return field;
    }
    template <class T>
    void write(T& field, T value) {
        std::lock_guard<std::mutex> lock(m_mutex);
        field = std::move(value);
    }

    mutable std::mutex m_mutex;
    // Serialises picture-server look-ups so that concurrent first calls share
    // one; taken before m_mutex, never while holding it.
    std::mutex m_resolveMutex;

    std::string m_picServer;
    std::string m_headPhotoServer;
    std::string m_userCachePath;
    std::string m_bigHeadPath;
    std::string m_smallHeadPath;
    std::string m_appIconPath;
    std::string m_offlineFileServer;
    std::string m_offlineFilePassword;
    std::string m_updateUrl;
    std::string m_loginServer;
    std::int32_t m_port;
    // The build's own (core/bridge/kxversion.h) until the application
    // copies them in at start-up.
    std::int32_t m_buildNumber;
    std::string m_clientVersion;
    bool m_picServerResolved = false;
};

// A new random identifier for messages and files: a version 4 UUID as 36
// lower-case characters (8-4-4-4-12), drawn from the system's random source.
std::string generateUuidString();
