#pragma once

#include "tests/support/peerprocess.h"
#include "tests/support/temphome.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kxtest {

// A real XMPP server (ejabberd or Prosody from the distribution) for
// interoperability tests. It runs in the foreground as a child of the test
// program from a private configuration and data folder (a TempFolder; the
// server gets it as HOME, the test program keeps its own), listens for
// clients on 127.0.0.1 on a free port without TLS, serves the build's
// service domain, and has the accounts alice/alicepw and bob/bobpw.
//
// ejabberd offers SASL DIGEST-MD5 and PLAIN (and SCRAM), legacy
// authentication with plain and digest passwords, zlib compression after
// SASL, roster versioning, vCards, private storage, ping, disco and version.
// Prosody refuses PLAIN and DIGEST-MD5 (only SCRAM is left); with the
// legacyAuth option it also offers plain-password legacy authentication. It
// has rosters, vCards, private storage, ping, disco and version.
//
// Neither server links to other servers or asks DNS for a name: a stanza to a
// domain it does not serve is refused at once (ejabberd "forbidden", Prosody
// "not-allowed").
//
// Starting ejabberd takes about a second, so a test program shares one
// instance per configuration through shared(); tests that change server state
// use their own accounts (addAccount).
class RealServer {
public:
    enum class Kind { Ejabberd, Prosody };

    struct Options {
        std::string domain;              // empty: the build's service domain
        std::optional<bool> legacyAuth;  // default: ejabberd yes, Prosody no
        // Mechanisms the server must not offer. Default: ejabberd X-OAUTH2,
        // Prosody PLAIN and DIGEST-MD5.
        std::optional<std::vector<std::string>> disabledSaslMechanisms;
        // More modules: Prosody module names; for ejabberd whole lines of the
        // modules map, e.g. "mod_muc: {}".
        std::vector<std::string> extraModules;
        // Accounts besides alice and bob, created before the server is ready.
        std::vector<std::pair<std::string, std::string>> accounts;
        // A multi-user chat service at "conference." + domain on which every
        // local user may make rooms; both servers answer unique-name requests.
        bool mucService = false;
        // Prosody: a new room refuses everyone else (item-not-found) until its
        // owner confirms or configures it.
        bool mucRoomLocking = true;
        bool debugLog = true;  // full protocol log in the folder (ejabberd; Prosody logs top tags)
        // An external component: its name (e.g. "comp." + the domain) and
        // secret; the server listens for it on a free port (componentPort()).
        std::string componentName;
        std::string componentSecret;
        // The modules of the library's dormant extensions. ejabberd: last
        // activity, privacy lists, ad-hoc commands with the admin commands,
        // offline storage, directory search on "vjud." + the domain. Prosody:
        // last activity, ad-hoc commands with the admin commands, offline
        // storage (it has no privacy lists or search without extra packages).
        bool extensionModules = false;
        // An administrator account (made with the password user + "pw"), or empty.
        std::string adminAccount;
        std::chrono::milliseconds startTimeout = std::chrono::seconds(60);
        // A SOCKS5 bytestream proxy as "proxy.<domain>" on 127.0.0.1 and a
        // free port (proxyPort()), open to every user.
        bool socks5Proxy = false;
    };

    explicit RealServer(Kind kind);
    RealServer(Kind kind, Options options);
    ~RealServer();
    RealServer(const RealServer&) = delete;
    RealServer& operator=(const RealServer&) = delete;

    // Writes the configuration, starts the server and waits until it serves
    // its accounts and answers a stream header with its features. False, with
    // the reason and the end of its logs in error(), when it did not come up.
    bool start();
    // Ends the server by its pid (SIGTERM, then SIGKILL after a timeout).
    void stop();
    bool running() const { return m_process.alive(); }

    // Creates an account; before start() it is made with the others, on a
    // running server through in-band registration. False when the server
    // refused (e.g. the account exists).
    bool addAccount(const std::string& user, const std::string& password);

    // One instance per kind and configuration for the whole test program,
    // started on first use and stopped when the program exits. Null when it
    // did not start (the reason is logged on stderr, and each later call for
    // it fails at once). Call it from the main thread: the server dies with
    // the thread that started it.
    static RealServer* shared(Kind kind);
    static RealServer* shared(Kind kind, const Options& options);
    // Stops every shared instance now (done at exit anyway).
    static void stopShared();

    Kind kind() const { return m_kind; }
    static const char* kindName(Kind kind);
    const char* name() const { return kindName(m_kind); }
    const std::string& domain() const { return m_domain; }
    std::string host() const { return "127.0.0.1"; }
    // The multi-user chat service's domain (empty without the mucService option).
    std::string mucDomain() const { return m_options.mucService ? "conference." + m_domain : std::string(); }
    uint16_t c2sPort() const { return m_port; }
    // The component listener's port; 0 without a component.
    uint16_t componentPort() const { return m_componentPort; }
    // The SOCKS5 proxy's JID and port (0 without the socks5Proxy option).
    std::string proxyJid() const { return "proxy." + m_domain; }
    uint16_t proxyPort() const { return m_proxyPort; }
    pid_t pid() const { return m_process.pid(); }
    const std::string& folder() const;  // empty before the first start()
    const std::string& error() const { return m_error; }
    const Options& options() const { return m_options; }
    bool legacyAuth() const;
    std::vector<std::string> disabledSaslMechanisms() const;
    // The password of an account made by this fixture, or empty.
    std::string password(const std::string& user) const;

    // Start until ready, and the last stop.
    std::chrono::milliseconds startDuration() const { return m_startDuration; }
    std::chrono::milliseconds stopDuration() const { return m_stopDuration; }

    // The last lines of the server's log and console output, for failure messages.
    std::string logTail(size_t lines = 40) const;

private:
    enum class Launch { Ready, PortTaken, Failed };

    bool makeFolder();
    Launch launch();
    Launch waitReady(std::chrono::steady_clock::time_point deadline);
    bool probe(std::chrono::steady_clock::time_point deadline);
    void writeEjabberdConfig() const;
    void writeProsodyConfig() const;
    void writeProsodyAccount(const std::string& user, const std::string& password) const;
    PeerProcess::Launch ejabberdLaunch() const;
    PeerProcess::Launch prosodyLaunch() const;
    std::string serverLog() const;

    Kind m_kind;
    Options m_options;
    std::string m_domain;
    std::optional<TempFolder> m_folder;  // outlives the server in it
    std::string m_error;
    uint16_t m_port = 0;
    uint16_t m_componentPort = 0;
    uint16_t m_proxyPort = 0;
    std::vector<std::pair<std::string, std::string>> m_accounts;
    PeerProcess m_process;
    std::chrono::milliseconds m_startDuration{0};
    std::chrono::milliseconds m_stopDuration{0};
};

}  // namespace kxtest
