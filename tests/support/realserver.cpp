/*
 * Runs a real ejabberd or Prosody as a child process for tests, from a configuration generated in
 * a temporary folder. start() calls launch() up to three times; each call picks ports, writes the
 * configuration, spawns the server and hands over to waitReady(), which polls for a sign of
 * readiness and then confirms it with a real stream through probe(). The ports and m_accounts are
 * the shared state: the config writers, the launch commands and addAccount() read or extend them,
 * so they must be settled before the files are written. shared() keeps started servers in a map
 * keyed by their options.
 */
#include "tests/support/realserver.h"

#include "tests/support/rawxmppstream.h"
#include "xmpp/xml/servicedomain.h"

#include <arpa/inet.h>
#include <glob.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <system_error>
#include <thread>

namespace kxtest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Used up by lost ports alone: start() gives up on the first Launch::Failed.
constexpr int kLaunchAttempts = 3;

// A port that was free a moment ago. The server may still lose it to
// someone else before it binds; launch() then tries another.
uint16_t freeLoopbackPort() {
    // Binding with sin_port left at 0 makes the kernel choose an unused port, and getsockname()
    // reads back which one. The socket is closed before returning, so nothing reserves the port
    // and two calls in a row may give the same number. 0 means that some step failed.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof addr;
    uint16_t port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) == 0)
        port = ntohs(addr.sin_port);
    ::close(fd);
    return port;
}

// Returns the last `lines` lines by walking back from one newline to the one before. A final
// newline is stepped over first, as it ends the last line and does not begin another. For
// "a\nb\nc\n" and 2 lines, pos goes 5, 3, 1 and the result is "b\nc\n". A text with fewer lines
// comes back whole.
std::string tailLines(const std::string& text, size_t lines) {
    size_t pos = text.size();
    if (pos > 0 && text[pos - 1] == '\n') --pos;
    while (pos > 0 && lines > 0) {
        pos = text.rfind('\n', pos - 1);
        if (pos == std::string::npos) {
            pos = 0;
            break;
        }
        --lines;
    }
    return text.substr(pos == 0 ? 0 : pos + 1);
}

// A Lua string literal.
std::string luaString(const std::string& text) {
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7f) {
            // Lua reads up to three decimal digits after a backslash, so the number is padded to
            // three. A newline followed by the digit 1 becomes \0101, read as byte 10 and then
            // "1"; without the padding it would be \101, the letter e.
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\%03u", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Text in double quotes with '"' and '\\' escaped by a backslash: an Erlang
// string literal and a double-quoted YAML scalar alike.
std::string backslashQuoted(const std::string& text) {
    std::string out = "\"";
    // Other bytes, control characters included, pass through unchanged, so callers should give
    // plain one-line text.
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// An Erlang binary of UTF-8 text.
std::string erlangBinary(const std::string& text) { return "<<" + backslashQuoted(text) + "/utf8>>"; }

// How Prosody names the folders and files of hosts and users in its store.
std::string prosodyPathPart(const std::string& text) {
    std::string out;
    // The unsigned type matters twice: isalnum() must not get a negative value, and %02x would
    // print a sign-extended byte with more digits than buf holds. "example.org" becomes
    // "example%2eorg".
    for (unsigned char c : text) {
        if (std::isalnum(c)) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02x", c);
            out += buf;
        }
    }
    return out;
}

// The folder that holds ejabberd's Erlang applications; Debian puts them
// under the architecture's library folder, where erl does not look.
std::string ejabberdLibFolder() {
    // Zeroed so that globfree() has valid fields to work on even when a pattern matched nothing.
    glob_t found{};
    std::string folder;
    for (const char* pattern :
         {"/usr/lib/*/ejabberd-*/ebin/ejabberd.app", "/usr/lib/erlang/lib/ejabberd-*/ebin/ejabberd.app"}) {
        if (::glob(pattern, 0, nullptr, &found) == 0 && found.gl_pathc > 0) {
            // glob() sorts its matches, so the last one is the highest version in text order.
            // Going up three levels drops ejabberd.app, ebin and ejabberd-<version>, which leaves
            // the folder that ERL_LIBS expects: the parent of the application folders.
            folder = fs::path(found.gl_pathv[found.gl_pathc - 1]).parent_path().parent_path().parent_path();
            globfree(&found);
            break;
        }
        globfree(&found);
    }
    return folder;
}

// Builds the text under which shared() files a server. An option that changes the server's
// behaviour must be added here, or two different configurations would share one instance.
// startTimeout is not part of the key, so options that differ in it alone get the same server.
// Unset values have marks of their own: -1 for legacyAuth, and '-' for the mechanisms, which keeps
// "use the default" apart from an empty list.
std::string optionsKey(RealServer::Kind kind, const RealServer::Options& o) {
    std::ostringstream key;
    key << static_cast<int>(kind) << '|' << o.domain << '|' << (o.legacyAuth ? int(*o.legacyAuth) : -1) << '|';
    if (o.disabledSaslMechanisms)
        for (const auto& m : *o.disabledSaslMechanisms) key << m << ',';
    else
        key << '-';
    key << '|';
    for (const auto& m : o.extraModules) key << m << ',';
    key << '|';
    for (const auto& [user, password] : o.accounts) key << user << ':' << password << ',';
    key << '|' << o.debugLog;
    key << '|' << o.componentName << ':' << o.componentSecret << '|' << o.extensionModules << '|' << o.adminAccount;
    key << "|muc" << o.mucService << o.mucRoomLocking;
    key << "|proxy" << o.socks5Proxy;
    return key.str();
}

// A local static is created on first use and destroyed at program exit, where the destructors of
// the servers in it stop their processes. A null entry records a configuration that failed to
// start.
std::map<std::string, std::unique_ptr<RealServer>>& sharedServers() {
    static std::map<std::string, std::unique_ptr<RealServer>> servers;
    return servers;
}

}  // namespace

RealServer::RealServer(Kind kind) : RealServer(kind, Options()) {}

// m_domain is initialised from m_options, not from the moved-from parameter; this relies on
// m_options being declared before m_domain in the class. An adminAccount "root" gets the password
// "rootpw". Names should not repeat across the built-in, extra and administrator accounts, since
// password() returns the first match and ejabberd refuses to register a name twice.
RealServer::RealServer(Kind kind, Options options)
    : m_kind(kind),
      m_options(std::move(options)),
      m_domain(m_options.domain.empty() ? xmpp::SERVICE_DOMAIN : m_options.domain) {
    m_accounts = {{"alice", "alicepw"}, {"bob", "bobpw"}};
    for (const auto& account : m_options.accounts) m_accounts.push_back(account);
    if (!m_options.adminAccount.empty()) m_accounts.emplace_back(m_options.adminAccount, m_options.adminAccount + "pw");
}

RealServer::~RealServer() {
    // Before the folder goes.
    stop();
}

const char* RealServer::kindName(Kind kind) { return kind == Kind::Ejabberd ? "ejabberd" : "prosody"; }

bool RealServer::legacyAuth() const { return m_options.legacyAuth.value_or(m_kind == Kind::Ejabberd); }

// An option set to an empty list disables nothing, which differs from leaving it unset, where the
// default for the kind applies.
std::vector<std::string> RealServer::disabledSaslMechanisms() const {
    if (m_options.disabledSaslMechanisms) return *m_options.disabledSaslMechanisms;
    if (m_kind == Kind::Ejabberd) return {"X-OAUTH2"};
    return {"PLAIN", "DIGEST-MD5"};
}

std::string RealServer::password(const std::string& user) const {
    for (const auto& [name, password] : m_accounts)
        if (name == user) return password;
    return std::string();
}

// Returns a reference, so the case without a folder needs a static string that outlives the call.
const std::string& RealServer::folder() const {
    static const std::string none;
    return m_folder ? m_folder->path() : none;
}

// The folder is made once and kept for retries and later restarts, so files from an earlier launch
// are still there when launch() runs again.
bool RealServer::makeFolder() {
    if (m_folder) return true;
    try {
        m_folder.emplace(std::string("kx-") + name());
    } catch (const std::system_error& e) {
        m_error = e.what();
        return false;
    }
    return true;
}

bool RealServer::start() {
    if (running()) return true;
    m_error.clear();
    if (!makeFolder()) return false;
    // Taken before the first attempt, so the reported start time includes attempts lost to a taken
    // port.
    const auto began = Clock::now();
    for (int attempt = 0; attempt < kLaunchAttempts; ++attempt) {
        const Launch result = launch();
        if (result == Launch::Ready) {
            m_startDuration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
            return true;
        }
        // Read before the process is stopped, so that lines written during shutdown do not push
        // the cause out of the tail.
        const std::string tail = logTail();
        // Needed after a lost port too: Prosody goes on running without its listener and must end
        // before the next attempt reuses the folder.
        m_process.stop(std::chrono::seconds(2));
        if (result == Launch::Failed) {
            m_error += "\n--- end of the " + std::string(name()) + " logs in " + folder() + ":\n" + tail;
            return false;
        }
    }
    m_error = std::string(name()) + ": every port tried was taken";
    return false;
}

// One attempt with fresh ports. PortTaken asks start() to try again, while Failed ends the start
// with m_error set. The unqualified Launch is this result; PeerProcess::Launch describes the
// command to run.
RealServer::Launch RealServer::launch() {
    m_port = freeLoopbackPort();
    if (m_port == 0) {
        m_error = "no free port on 127.0.0.1";
        return Launch::Failed;
    }
    m_componentPort = 0;
    if (!m_options.componentName.empty()) {
        m_componentPort = freeLoopbackPort();
        // The first port is no longer held at this point, so the kernel may hand it out again;
        // equal numbers count as a lost port and are retried.
        if (m_componentPort == 0 || m_componentPort == m_port) return Launch::PortTaken;
    }
    m_proxyPort = m_options.socks5Proxy ? freeLoopbackPort() : 0;
    if (m_options.socks5Proxy && (m_proxyPort == 0 || m_proxyPort == m_port || m_proxyPort == m_componentPort))
        return Launch::PortTaken;
    std::error_code ignored;
    PeerProcess::Launch launch;
    if (m_kind == Kind::Ejabberd) {
        // A failed attempt may have left a half-made database behind.
        fs::remove_all(folder() + "/spool", ignored);
        // A ready file left by an earlier launch would make waitReady() take the new server's
        // accounts as created before they are. With the spool removed as well, a restarted
        // ejabberd knows just the accounts in m_accounts and has lost rosters and other stored
        // data.
        fs::remove(folder() + "/ready", ignored);
        fs::create_directories(folder() + "/spool");
        fs::create_directories(folder() + "/logs");
        writeEjabberdConfig();
        launch = ejabberdLaunch();
    } else {
        fs::create_directories(folder() + "/certs");
        // waitReady() judges Prosody by this log. An old "Failed to open server port" line would
        // make each further attempt look like a lost port.
        fs::remove(folder() + "/prosody.log", ignored);
        writeProsodyConfig();
        // The account files are in place before Prosody starts, so they exist by the time it
        // accepts logins.
        for (const auto& [user, password] : m_accounts) writeProsodyAccount(user, password);
        launch = prosodyLaunch();
    }
    if (!m_process.start(launch)) {
        m_error = std::string(name()) + ": " + m_process.error();
        return Launch::Failed;
    }
    // The deadline starts anew for each attempt, after the files are written and the process is
    // spawned.
    const auto result = waitReady(Clock::now() + m_options.startTimeout);
    if (result == Launch::Ready)
        std::cerr << "[realserver] " << name() << " on 127.0.0.1:" << m_port << " (domain " << m_domain << ", pid "
                  << pid() << ") ready\n";
    return result;
}

RealServer::Launch RealServer::waitReady(Clock::time_point deadline) {
    // Must match Prosody's log line letter for letter, including the port; if the wording differs,
    // a healthy server is waited for until the deadline.
    const std::string activated = "Activated service 'c2s' on [127.0.0.1]:" + std::to_string(m_port);
    while (Clock::now() < deadline) {
        if (!m_process.alive()) {
            // The process ended early. Both the log and the console output are searched, since the
            // message about a taken port may be in either; eaddrinuse is Erlang's name for that
            // error. Other causes are not worth a retry.
            const std::string log = serverLog() + readWholeFile(folder() + "/server.out");
            if (log.find("already in use") != std::string::npos || log.find("eaddrinuse") != std::string::npos)
                return Launch::PortTaken;
            m_error = std::string(name()) + " exited while starting";
            return Launch::Failed;
        }
        bool listening = false;
        if (m_kind == Kind::Ejabberd) {
            // Written by the start command after the accounts were made; the
            // port alone would race their creation.
            listening = fs::exists(folder() + "/ready");
        } else {
            // Prosody keeps running when its port is taken, so a probe of the
            // port could reach someone else's server: go by its own log.
            const std::string log = serverLog();
            // Matches a failure of any listener, so a lost component or proxy port also leads to a
            // new attempt with new ports.
            if (log.find("Failed to open server port") != std::string::npos) return Launch::PortTaken;
            listening = log.find(activated) != std::string::npos;
        }
        if (listening) {
            // The sign of readiness is followed by a real stream, which shares what is left of the
            // same deadline.
            if (probe(deadline)) return Launch::Ready;
            m_error = std::string(name()) + " does not answer a stream header on port " + std::to_string(m_port);
            return Launch::Failed;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    m_error = std::string(name()) + " was not ready within " + std::to_string(m_options.startTimeout.count()) + " ms";
    return Launch::Failed;
}

// Opens a new stream per try until the server sends features under its own domain. The "from"
// check makes sure that the answer comes from a server for m_domain. The 2 and 5 second limits are
// not shortened to the deadline, so a try begun just before it can run past it. A dead process
// ends the loop early.
bool RealServer::probe(Clock::time_point deadline) {
    while (Clock::now() < deadline && m_process.alive()) {
        RawXmppStream stream;
        if (stream.connect(m_port, std::chrono::seconds(2))) {
            auto features = stream.open(m_domain, std::chrono::seconds(5));
            if (features && stream.header() && stream.header()->attributeValue("from") == m_domain) return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

void RealServer::stop() {
    // Keeps the destructor of an instance that was never started silent, with m_stopDuration left
    // at 0.
    if (!m_process.started()) return;
    const auto began = Clock::now();
    m_process.stop(std::chrono::seconds(10));
    m_stopDuration = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - began);
    std::cerr << "[realserver] " << name() << " on port " << m_port << " stopped in " << m_stopDuration.count()
              << " ms\n";
}

// Keeps m_accounts in step with the server. Names already in the list are refused without asking
// the server, and a new one is recorded after a registration only when the answer is a "result",
// so password() does not report accounts that were refused.
bool RealServer::addAccount(const std::string& user, const std::string& password) {
    for (const auto& account : m_accounts)
        if (account.first == user) return false;
    // Nothing to contact yet: launch() creates whatever is in m_accounts.
    if (!m_process.started()) {
        m_accounts.emplace_back(user, password);
        return true;
    }
    RawXmppStream stream;
    if (!stream.connect(m_port) || !stream.open(m_domain)) return false;
    auto answer = stream.registerAccount(user, password);
    if (!answer || answer->attributeValue("type") != "result") return false;
    m_accounts.emplace_back(user, password);
    return true;
}

// Writes YAML, where the indentation carries the structure: listener entries and module lines must
// keep their leading spaces to stay in the right list or map.
void RealServer::writeEjabberdConfig() const {
    std::ostringstream y;
    // The logger drops lines past 500 a second by default; a debug log of a
    // test's logins goes past that, and the tests read the log.
    y << "hosts: [" << backslashQuoted(m_domain) << "]\n"
      << "loglevel: " << (m_options.debugLog ? "debug" : "info") << "\n"
      << "log_burst_limit_count: 1000000\n"
      << "log_rotate_count: 0\n"
      << "auth_method: internal\n"
      << "auth_password_format: plain\n";  // DIGEST-MD5 and digest legacy login need the plain password
    // Gives ["X-OAUTH2"] by default; an empty list gives [], which is valid YAML and disables
    // nothing.
    y << "disable_sasl_mechanisms: [";
    const auto disabled = disabledSaslMechanisms();
    for (size_t i = 0; i < disabled.size(); ++i) y << (i ? ", " : "") << backslashQuoted(disabled[i]);
    y << "]\n"
      << "registration_timeout: infinity\n"
      << "listen:\n"
      << "  - port: " << m_port << "\n"
      << "    ip: \"127.0.0.1\"\n"
      << "    module: ejabberd_c2s\n"
      << "    max_stanza_size: 1048576\n"
      << "    access: c2s\n"
      << "    starttls: false\n"
      << "    zlib: true\n";
    if (!m_options.componentName.empty())
        y << "  - port: " << m_componentPort << "\n"
          << "    ip: \"127.0.0.1\"\n"
          << "    module: ejabberd_service\n"
          << "    hosts:\n"
          << "      " << backslashQuoted(m_options.componentName) << ":\n"
          << "        password: " << backslashQuoted(m_options.componentSecret) << "\n";
    y << "acl:\n"
      << "  local: {user_regexp: \"\"}\n";
    if (!m_options.adminAccount.empty())
        y << "  admin: {user: [" << backslashQuoted(m_options.adminAccount + "@" + m_domain) << "]}\n";
    // These names are referred to elsewhere in the file: c2s by the listener, register by
    // mod_register, s2s by s2s_access and local by mod_muc. Renaming one means changing its users
    // too.
    y << "access_rules:\n"
      << "  local: {allow: local}\n"
      << "  c2s: {allow: all}\n"
      << "  register: {allow: all}\n"
      << "  s2s: {deny: all}\n";
    if (!m_options.adminAccount.empty()) y << "  configure: {allow: admin}\n";
    y
        // No links to other servers: a stanza to a domain not served here is
        // refused at once instead of starting a lookup of that domain.
        << "s2s_access: s2s\n"
        << "modules:\n"
        << "  mod_disco: {}\n";
    if (legacyAuth()) y << "  mod_legacy_auth: {}\n";
    y << "  mod_offline: {}\n"
      << "  mod_ping: {}\n"
      << "  mod_private: {}\n"
      << "  mod_register: {access: register, ip_access: all}\n"
      << "  mod_roster: {versioning: true}\n"
      << (m_options.extensionModules ? "  mod_vcard: {search: true, host: \"vjud.@HOST@\"}\n"
                                     : "  mod_vcard: {search: false}\n")
      << "  mod_version: {show_os: false}\n";
    if (m_options.extensionModules)
        y << "  mod_adhoc: {}\n"
          << "  mod_configure: {}\n"
          << "  mod_last: {}\n"
          << "  mod_privacy: {}\n";
    // Each text becomes one entry of the modules map. A map key may appear once, so a module that
    // is already written here, for example mod_muc through mucService, should not be given again.
    for (const auto& line : m_options.extraModules) y << "  " << line << "\n";
    if (m_options.mucService) y << "  mod_muc: {host: \"conference.@HOST@\", access_create: local}\n";
    // ejabberd replaces @HOST@ with the served domain, which makes the name equal to proxyJid().
    if (m_options.socks5Proxy)
        y << "  mod_proxy65: {host: \"proxy.@HOST@\", ip: \"127.0.0.1\", hostname: \"127.0.0.1\", port: " << m_proxyPort
          << ", access: all}\n";
    writeWholeFile(folder() + "/ejabberd.yml", y.str());
    // Name lookups from the files only, and no name servers: the runtime must
    // never ask DNS, and its own resolver would still read the machine's
    // resolver configuration without the empty one named here.
    writeWholeFile(folder() + "/inetrc", "{lookup, [file]}.\n{resolv_conf, \"\"}.\n");
}

PeerProcess::Launch RealServer::ejabberdLaunch() const {
    // erl directly, not the distribution's control script: that one switches
    // to the ejabberd user and starts a named node with epmd, which would
    // outlive the test. Without distribution nothing is shared between runs.
    std::string eval;
    // Builds one Erlang expression sequence: a registration per account, each ending in a comma,
    // then the write of the ready file, which ends with the full stop. Each "ok =" is a match that
    // fails when the call returns anything else, so a refused account stops the sequence and the
    // ready file is not written.
    for (const auto& [user, password] : m_accounts)
        eval += "ok = ejabberd_auth:try_register(" + erlangBinary(user) + ", " + erlangBinary(m_domain) + ", " +
                erlangBinary(password) + "), ";
    eval += "ok = file:write_file(" + backslashQuoted(folder() + "/ready") + ", <<>>).";

    PeerProcess::Launch launch;
    // erl parses the value after "-mnesia dir" as an Erlang term, so the quotation marks must be
    // part of the argument. -s stands before -eval because erl runs them in order, and the
    // accounts need a started ejabberd.
    launch.argv = {"erl", "-noinput", "-noshell", "+K", "true", "-mnesia", "dir", backslashQuoted(folder() + "/spool"),
                   "-s",  "ejabberd", "-eval",    eval};
    // The paths must agree with what writeEjabberdConfig() writes and serverLog() reads. A crash
    // dump size of 0 bytes keeps the runtime from spending time on a dump when it dies.
    launch.environment = {
        {"HOME", folder()},
        {"EJABBERD_CONFIG_PATH", folder() + "/ejabberd.yml"},
        {"EJABBERD_LOG_PATH", folder() + "/logs/ejabberd.log"},
        {"ERL_CRASH_DUMP", folder() + "/logs/erl_crash.dump"},
        {"ERL_CRASH_DUMP_BYTES", "0"},
        {"ERL_INETRC", folder() + "/inetrc"},
    };
    const std::string libs = ejabberdLibFolder();
    // Without a match the variable stays unset and erl searches its own library folder alone.
    if (!libs.empty()) launch.environment.emplace_back("ERL_LIBS", libs);
    launch.workingDirectory = folder();
    launch.outputFile = folder() + "/server.out";
    return launch;
}

// Writes Lua in which position decides scope: settings before the VirtualHost line are global, and
// those after a VirtualHost or Component line belong to that host. New global settings must
// therefore go above VirtualHost.
void RealServer::writeProsodyConfig() const {
    const std::string& d = folder();
    std::ostringstream c;
    c << "run_as_root = true -- CI runs as root; do not switch to the prosody user\n"
      << "data_path = " << luaString(d + "/data") << "\n"
      << "pidfile = " << luaString(d + "/prosody.pid") << "\n"
      << "certificates = " << luaString(d + "/certs") << "\n"
      << "log = { { levels = { min = " << (m_options.debugLog ? "\"debug\"" : "\"info\"")
      << " }, to = \"file\", filename = " << luaString(d + "/prosody.log") << " } }\n"
      << "interfaces = { \"127.0.0.1\" }\n"
      << "c2s_ports = { " << m_port << " }\n"
      << "c2s_direct_tls_ports = {}\n"
      << "legacy_ssl_ports = {}\n"
      << "modules_disabled = { \"s2s\" } -- loaded by default, would listen on 5269\n"
      << "c2s_require_encryption = false\n"
      << "allow_unencrypted_plain_auth = true\n"
      << "authentication = \"internal_plain\"\n"
      << "storage = \"internal\"\n"
      << "disable_sasl_mechanisms = {";
    // Lua accepts semicolons between table entries and after the last one, so no entry needs
    // special treatment. The default gives { "PLAIN"; "DIGEST-MD5"; }.
    for (const auto& m : disabledSaslMechanisms()) c << " " << luaString(m) << ";";
    c << " }\n"
      << "modules_enabled = {\n"
      << "  \"roster\"; \"saslauth\"; \"disco\"; \"private\"; \"vcard\"; \"version\"; \"ping\"; \"register\";\n";
    if (legacyAuth()) c << "  \"legacyauth\";\n";
    if (m_options.extensionModules) c << "  \"lastactivity\"; \"uptime\"; \"adhoc\"; \"admin_adhoc\"; \"offline\";\n";
    for (const auto& m : m_options.extraModules) c << "  " << luaString(m) << ";\n";
    // addAccount() relies on both settings: it registers in-band on the running server, possibly
    // several times in quick succession from one address.
    c << "}\n"
      << "allow_registration = true\n"
      << "min_seconds_between_registrations = 0\n";
    if (!m_options.adminAccount.empty())
        c << "admins = { " << luaString(m_options.adminAccount + "@" + m_domain) << " }\n";
    if (!m_options.componentName.empty())
        c << "component_ports = { " << m_componentPort << " }\n"
          << "component_interfaces = { \"127.0.0.1\" }\n";
    // The proxy's listener is configured globally, its address (else peers
    // are told to look its name up) on its component.
    if (m_options.socks5Proxy)
        c << "proxy65_ports = { " << m_proxyPort << " }\n"
          << "proxy65_interfaces = { \"127.0.0.1\" }\n";
    c << "VirtualHost " << luaString(m_domain) << "\n";
    if (!m_options.componentName.empty())
        c << "Component " << luaString(m_options.componentName) << "\n"
          << "  component_secret = " << luaString(m_options.componentSecret) << "\n";
    // The indented settings apply to this component alone because they follow its Component line
    // directly.
    if (m_options.mucService)
        c << "Component " << luaString("conference." + m_domain) << " \"muc\"\n"
          << "  modules_enabled = { \"muc_unique\" }\n"
          << "  muc_room_locking = " << (m_options.mucRoomLocking ? "true" : "false") << "\n";
    if (m_options.socks5Proxy)
        c << "Component " << luaString(proxyJid()) << " \"proxy65\"\n"
          << "  proxy65_address = \"127.0.0.1\"\n";
    writeWholeFile(d + "/prosody.cfg.lua", c.str());
}

// The path and the contents fit the "internal" storage and "internal_plain" authentication set in
// writeProsodyConfig(); a change there needs one here. For alice on example.org the file is
// data/example%2eorg/accounts/alice.dat. Each launch writes it again, which puts a password
// changed during an earlier run back to the one in m_accounts.
void RealServer::writeProsodyAccount(const std::string& user, const std::string& password) const {
    // What prosodyctl would write for the plain-text store, without its
    // start-up cost per account.
    const std::string accounts = folder() + "/data/" + prosodyPathPart(m_domain) + "/accounts";
    fs::create_directories(accounts);
    writeWholeFile(accounts + "/" + prosodyPathPart(user) + ".dat",
                   "return {\n\t[\"password\"] = " + luaString(password) + ";\n};\n");
}

PeerProcess::Launch RealServer::prosodyLaunch() const {
    PeerProcess::Launch launch;
    // -F keeps Prosody in the foreground. As a daemon it would detach, and m_process would no
    // longer hold the pid of the real server.
    launch.argv = {"prosody", "--config", folder() + "/prosody.cfg.lua", "-F"};
    launch.environment = {{"HOME", folder()}};
    launch.workingDirectory = folder();
    launch.outputFile = folder() + "/server.out";
    return launch;
}

std::string RealServer::serverLog() const {
    return readWholeFile(folder() + (m_kind == Kind::Ejabberd ? "/logs/ejabberd.log" : "/prosody.log"));
}

std::string RealServer::logTail(size_t lines) const {
    if (!m_folder) return std::string();
    return "[log] " + tailLines(serverLog(), lines) + "\n[console] " +
           tailLines(readWholeFile(folder() + "/server.out"), lines);
}

RealServer* RealServer::shared(Kind kind) { return shared(kind, Options()); }

RealServer* RealServer::shared(Kind kind, const Options& options) {
    auto& servers = sharedServers();
    const std::string key = optionsKey(kind, options);
    auto found = servers.find(key);
    // A server that failed to start, was stopped or died gives null here and is not started again,
    // so later tests fail fast and do not go on against a fresh server without the earlier state.
    if (found != servers.end()) return found->second && found->second->running() ? found->second.get() : nullptr;
    auto server = std::make_unique<RealServer>(kind, options);
    if (!server->start()) {
        std::cerr << "[realserver] " << kindName(kind) << " did not start: " << server->error() << '\n';
        // The null entry spares later callers another wait of up to startTimeout.
        servers.emplace(key, nullptr);
        return nullptr;
    }
    std::cerr << "[realserver] " << kindName(kind) << " started in " << server->startDuration().count() << " ms\n";
    // The map keeps ownership; the returned pointer stays valid until stopShared() or program
    // exit.
    return servers.emplace(key, std::move(server)).first->second.get();
}

// Destroying the entries stops the servers and invalidates pointers handed out by shared(). Failed
// starts are forgotten too, so the next shared() call tries again.
void RealServer::stopShared() { sharedServers().clear(); }

}  // namespace kxtest
