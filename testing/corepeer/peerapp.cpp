/*
 * Drives one messaging core from JSON commands and reports in JSON lines. handleLine() parses a
 * line, runCommand() finds its handler in a table, and the handler answers through a PeerReply,
 * either at once or, by way of onProxyQueue(), after work on the core's proxy queue. Core events
 * take another path: the delegate center calls one PeerEventWriter, whose lines go to the same
 * PeerOutput. start() must come before any command, since it fetches the core and the proxy that
 * handlers use; shutdown() comes after the loop has ended.
 */
#include "testing/corepeer/peerapp.h"

#include <arpa/inet.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <utility>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/kxcoremanager.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/basenode.h"
#include "core/services/curlproxy.h"
#include "core/services/versioncontrol.h"
#include "core/utility/kxdispatchqueue.h"
#include "testing/corepeer/peerfields.h"
#include "testing/corepeer/peermodeljson.h"

namespace corepeer {

namespace {

// Reads a required server setting and throws when it is not loopback; handleLine() turns the
// exception into a failed reply, so handlers need no error path of their own.
std::string peerLoopbackServer(const Json& command, const std::string& key) {
    std::string text = peerRequiredText(command, key);
    if (!PeerApp::isLoopbackLiteral(text))
        throw PeerCommandError("\"" + key + "\" must be a loopback address (127.x.y.z[:port])");
    return text;
}

// The picture server is looked up by name before use; this peer's look-up
// knows the loopback literals only, so no query ever leaves the machine.
std::vector<std::string> peerHostLookup(const std::string& host) {
    // A literal is its own look-up result. Any host name, "localhost" included, gives an empty
    // list.
    if (PeerApp::isLoopbackLiteral(host)) return {host};
    return {};
}

}  // namespace

// Writes the line and its newline in full, or marks the output broken. After one failure every
// later call returns false without touching the descriptor, so nothing is appended to a
// half-written line.
bool PeerOutput::write(const Json& line) {
    if (m_broken) return false;
    const std::string text = line.dump() + "\n";
    std::size_t off = 0;
    while (off < text.size()) {
        const ssize_t n = ::write(m_fd, text.data() + off, text.size() - off);
        // An interrupted call wrote nothing and is repeated; this test has to come before the one
        // that treats n <= 0 as a failure.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            m_broken = true;
            return false;
        }
        // A pipe may accept only part of the text, so the next round goes on from the first byte
        // not yet written.
        off += static_cast<std::size_t>(n);
    }
    return true;
}

PeerReply::PeerReply(std::shared_ptr<PeerOutput> output, Json command)
    : m_output(std::move(output)), m_command(std::move(command)) {}

void PeerReply::ok(Json extra) { send(true, std::move(extra)); }

void PeerReply::fail(const std::string& error) { send(false, Json::object().set("error", error)); }

void PeerReply::send(bool ok, Json extra) {
    // Only the first answer goes out. This lets handleLine() call fail() after any exception, even
    // one thrown when the handler had already replied.
    if (!pending()) return;
    m_sent = true;
    // A line that was no usable JSON comes with an empty object as its command, so the name may be
    // missing; the reply then carries a default Json value in its place.
    const Json& name = m_command["cmd"];
    Json line = Json::object().set("reply", name.isString() ? name : Json()).set("ok", ok);
    // The tag is echoed because replies can arrive out of order: one that waits for the proxy
    // queue may follow the replies to later commands.
    if (m_command.has("tag")) line.set("tag", m_command["tag"]);
    for (const auto& [key, value] : extra.members()) line.set(key, value);
    m_output->write(line);
}

bool PeerApp::isLoopbackLiteral(const std::string& text) {
    std::string host = text;
    const auto colon = text.find(':');
    if (colon != std::string::npos) {
        host = text.substr(0, colon);
        const std::string port = text.substr(colon + 1);
        // The limit of five digits also keeps stoi() from overflowing; the largest value it can
        // see is 99999, which the next line refuses.
        if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos) return false;
        if (std::stoi(port) > 65535) return false;
    }
    in_addr address{};
    // inet_pton takes the dotted quad only (no short or octal forms).
    if (::inet_pton(AF_INET, host.c_str(), &address) != 1) return false;
    return (ntohl(address.s_addr) >> 24) == 127;
}

PeerApp::PeerApp(PeerMainLoop& loop, std::shared_ptr<PeerOutput> output, Options options)
    : m_loop(loop), m_output(std::move(output)), m_options(std::move(options)) {}

PeerApp::~PeerApp() = default;

void PeerApp::start() {
    // The look-up goes in before the servers are set and the core is fetched, so nothing below
    // starts out with another one.
    GlobalConfig::setHostLookup(peerHostLookup);
    auto& config = GlobalConfig::instance();
    config.setLoginServer(m_options.host);
    config.setPort(m_options.port);

    m_core = KXCoreManager::sharedInstance();
    m_proxy = XmppProxy::instance();
    // The update check's reading of the fetched file is the application's;
    // here the file's text becomes a line of its own.
    PeerMainLoop* loop = &m_loop;
    // Held weakly, because the handler and the closures it posts may outlast the output; a file
    // that arrives after that is dropped. The loop is a plain pointer, so it must outlive the
    // handler, which shutdown() removes.
    std::weak_ptr<PeerOutput> output = m_output;
    VersionControl::setUpdateFileHandler([loop, output](const std::string& text) {
        // The handler only posts; the line itself is written when the main loop runs the closure.
        loop->post([output, text] {
            if (auto out = output.lock()) out->write(Json::object().set("event", "UpdateFile").set("text", text));
        });
    });

    // When an event can't be written, the reader is taken to be gone and the peer quits. The
    // closure captures this, so shutdown() has to detach the writer while the app still exists.
    m_events = std::make_shared<PeerEventWriter>([this](const Json& line) {
        if (!m_output->write(line)) quit();
    });
    // One writer takes every delegate role. shutdown() clears the same list, so a role added here
    // needs its counterpart there.
    auto* center = imXmppDelegateCenter::instance();
    center->setAppDelegate(m_events);
    center->setLoginDelegate(m_events);
    center->setReconnDelegate(m_events);
    center->setDiconnDelegate(m_events);
    center->setLoggerDelegate(m_events);
    center->setVcardDelegate(m_events);
    center->setRosterDelegate(m_events);
    center->setGroupDelegate(m_events);
    center->setDiscussDelegate(m_events);
    center->setMessageDelegate(m_events);
    center->setPicDelegate(m_events);
    center->setCustomIqDelegate(m_events);
    center->setVersionCtrlDelegate(m_events);
    // Written last, so whoever waits for this line knows that the host, the port and the delegates
    // are already in place.
    m_output->write(Json::object().set("event", "ready").set("pid", static_cast<long>(::getpid())));
}

void PeerApp::quit() {
    // Set before the loop is asked to stop: lines it has already read may still be delivered, and
    // the line handlers drop them once this is true.
    m_quitting = true;
    m_loop.quit();
}

// Takes things down in the reverse direction: first the delegates, so that the logout reports no
// more events through them, then the session, then the queues. Call it once the loop's run() has
// returned.
void PeerApp::shutdown() {
    auto* center = imXmppDelegateCenter::instance();
    center->setAppDelegate(nullptr);
    center->setLoginDelegate(nullptr);
    center->setReconnDelegate(nullptr);
    center->setDiconnDelegate(nullptr);
    center->setLoggerDelegate(nullptr);
    center->setVcardDelegate(nullptr);
    center->setRosterDelegate(nullptr);
    center->setGroupDelegate(nullptr);
    center->setDiscussDelegate(nullptr);
    center->setMessageDelegate(nullptr);
    center->setPicDelegate(nullptr);
    center->setCustomIqDelegate(nullptr);
    center->setVersionCtrlDelegate(nullptr);
    m_events.reset();
    VersionControl::setUpdateFileHandler(nullptr);
    // There is nothing to sign off when start() has not run, or when an earlier shutdown() already
    // released the proxy.
    if (!m_core || !m_proxy) return;
    // Signs off the way a logout does, so the other peers see this one go.
    auto proxy = m_proxy;
    // Waits until the logout has run on the proxy queue, because the instance is destroyed right
    // after it.
    m_core->proxyQueue()->theDispatchCallbackQueue()->sync([proxy] { proxy->logout(); });
    // Gives up the member only; the local copy keeps the proxy alive until this function returns,
    // which is after the queues below are drained.
    m_proxy.reset();
    XmppProxy::destroyInstance();
    // Closures posted to the other queues end before the process does: the
    // socket queue's last read first (it holds the client, whose release
    // must not meet the statics going at exit), then what that read posted.
    for (auto queue : {m_core->socketQueue(), m_core->invokeQueue(), m_core->defualtQueue(), m_core->proxyQueue()})
        queue->theDispatchCallbackQueue()->sync([] {});
    // The loop no longer runs by itself, so closures that the drained queues posted to it are run
    // here.
    m_loop.runPending();
}

// Handles one input line and sees to it that a command gets an answer: parse errors, exceptions
// and handlers that stay silent all end in a failed reply. Blank lines and lines that come after
// quit() get none.
void PeerApp::handleLine(const std::string& line) {
    if (m_quitting) return;
    if (line.find_first_not_of(" \t") == std::string::npos) return;  // blank lines are no commands
    std::string error;
    auto command = Json::parse(line, &error);
    if (!command) {
        // The command could not be read, so neither its name nor its tag can be given back.
        PeerReply(m_output, Json::object()).fail("not JSON: " + error);
        return;
    }
    PeerReply reply(m_output, *command);
    try {
        runCommand(*command, reply);
    } catch (const std::exception& e) {
        // Has no effect when the handler replied before it threw, as send() lets one answer
        // through.
        reply.fail(e.what());
    }
    // A handler that moved its reply into onProxyQueue() answers later. The moved-from reply must
    // not count as pending here, or the command would be answered twice.
    if (reply.pending()) reply.fail("the command gave no reply");
}

// Only the fact that the line was too long arrives here, not its text, so the reply can't name the
// command or its tag.
void PeerApp::handleOverlongLine() {
    if (m_quitting) return;
    PeerReply(m_output, Json::object()).fail("line longer than " + std::to_string(PeerMainLoop::kMaxLine) + " bytes");
}

// Checks the shape that all commands share and leaves the other fields to the handler. What it
// throws becomes the failed reply in handleLine().
void PeerApp::runCommand(const Json& command, PeerReply& reply) {
    if (!command.isObject()) throw PeerCommandError("a command is a JSON object");
    const Json& name = command["cmd"];
    if (!name.isString()) throw PeerCommandError("\"cmd\" must be a string");
    const auto& table = handlers();
    const auto it = table.find(name.str());
    if (it == table.end()) throw PeerCommandError("unknown command \"" + name.str() + "\"");
    (this->*(it->second))(command, reply);
}

// Maps command names to member functions and is built once, on the first command. The map sorts
// itself, so the order of the entries does not matter; a new command needs an entry here to be
// reachable.
const std::map<std::string, PeerApp::Handler>& PeerApp::handlers() {
    static const std::map<std::string, Handler> table = {
        {"configure", &PeerApp::cmdConfigure},
        {"discussion", &PeerApp::cmdDiscussion},
        {"events", &PeerApp::cmdEvents},
        {"fetch_vcard", &PeerApp::cmdFetchVCard},
        {"find_user", &PeerApp::cmdFindUser},
        {"group", &PeerApp::cmdGroup},
        {"groups", &PeerApp::cmdGroups},
        {"login", &PeerApp::cmdLogin},
        {"logout", &PeerApp::cmdLogout},
        {"picture_worker", &PeerApp::cmdPictureWorker},
        {"ping", &PeerApp::cmdPing},
        {"quit", &PeerApp::cmdQuit},
        {"request_head_image", &PeerApp::cmdRequestHeadImage},
        {"request_update", &PeerApp::cmdRequestUpdate},
        {"roster", &PeerApp::cmdRoster},
        {"search", &PeerApp::cmdSearch},
        {"send_discuss", &PeerApp::cmdSendDiscuss},
        {"send_chat", &PeerApp::cmdSendChat},
        {"send_file_message", &PeerApp::cmdSendFileMessage},
        {"send_group", &PeerApp::cmdSendGroup},
        {"send_receive_over", &PeerApp::cmdSendReceiveOver},
        {"offer_file", &PeerApp::cmdOfferFile},
        {"set_presence", &PeerApp::cmdSetPresence},
        {"set_signature", &PeerApp::cmdSetSignature},
        {"state", &PeerApp::cmdState},
        {"store_phones", &PeerApp::cmdStorePhones},
    };
    return table;
}

// Runs the work on the core's proxy queue and sends its result from the main loop. The work runs
// after the handler has returned, so it must own what it uses: the handlers capture copies, never
// references to the command or their locals.
void PeerApp::onProxyQueue(std::function<Json()> work, PeerReply reply) {
    // Shared because the reply passes through two closures that may be copied; all copies then see
    // the same sent flag.
    auto pending = std::make_shared<PeerReply>(std::move(reply));
    // The closures take the loop's pointer instead of this, so they do not depend on the app
    // object itself.
    PeerMainLoop* loop = &m_loop;
    m_core->proxyQueue()->callInDispatchQueue([work = std::move(work), pending, loop] {
        auto result = std::make_shared<Json>();
        // An empty text stands for success, so work that fails has to throw with a non-empty
        // message.
        std::string error;
        try {
            *result = work();
        } catch (const std::exception& e) {
            error = e.what();
        }
        // Goes back to the main loop, so the reply is written there and not from the proxy queue.
        loop->post([pending, result, error] {
            if (error.empty())
                pending->ok(*result);
            else
                pending->fail(error);
        });
    });
}

// ---- commands ----

void PeerApp::cmdConfigure(const Json& command, PeerReply& reply) {
    // Every value is checked before any is set, so a refused command changes nothing.
    struct Setting {
        const char* key;
        // True for a server address, which must then be a loopback literal; the other settings
        // take any text.
        bool server;
        void (GlobalConfig::*set)(std::string);
    };
    static const Setting settings[] = {
        {"pic_server", true, &GlobalConfig::setPicServer},
        {"head_photo_server", true, &GlobalConfig::setHeadPhotoServer},
        {"offline_file_server", true, &GlobalConfig::setOfflineFileServer},
        {"user_cache_folder", false, &GlobalConfig::setUserCachePath},
        {"big_head_folder", false, &GlobalConfig::setBigHeadPath},
        {"small_head_folder", false, &GlobalConfig::setSmallHeadPath},
        {"app_icon_folder", false, &GlobalConfig::setAppIconPath},
        {"update_url", false, &GlobalConfig::setUpdateUrl},
    };
    // Holds the checked values until the whole command has passed. With a good "pic_server"
    // followed by an unknown key, the throw leaves the picture server as it was.
    std::vector<std::pair<const Setting*, std::string>> values;
    // Goes through the command's members and not the table, so a misspelled key is refused instead
    // of ignored.
    for (const auto& [key, value] : command.members()) {
        // These two belong to the protocol and are not settings.
        if (key == "cmd" || key == "tag") continue;
        const Setting* found = nullptr;
        for (const auto& setting : settings)
            if (key == setting.key) found = &setting;
        if (!found) throw PeerCommandError("unknown setting \"" + key + "\"");
        values.emplace_back(found, found->server ? peerLoopbackServer(command, key) : peerRequiredText(command, key));
    }
    auto& config = GlobalConfig::instance();
    for (auto& [setting, value] : values) (config.*(setting->set))(std::move(value));
    reply.ok();
}

// Checks all fields first, then stores the account on the core and starts the connection on the
// proxy queue. A refused field therefore leaves the core's account, password and presence
// untouched.
void PeerApp::cmdLogin(const Json& command, PeerReply& reply) {
    const std::string account = peerRequiredNonEmpty(command, "user");
    const std::string password = peerRequiredText(command, "password");
    // Presence defaults to 1 and has to lie within 0 to 255.
    const auto presence = static_cast<UserPresence>(peerOptionalInteger(command, "presence", 1, 0, 255));
    // The core logs every session in with its one resource; another cannot be asked for.
    const std::string resource = peerOptionalText(command, "resource", XmppProxy::kResource);
    if (resource != XmppProxy::kResource)
        throw PeerCommandError(std::string("the core logs in with the resource \"") + XmppProxy::kResource + "\" only");
    // As the login window: the account and the wanted presence for the
    // core, the account's node ("@" written "#") for the stream.
    m_core->setUserName(account);
    m_core->setPassword(password);
    m_core->setWantsPresence(presence);
    // Only this copy is rewritten: "ann@example" becomes "ann#example" for the stream, while the
    // core keeps the account as typed.
    std::string node = account;
    for (char& c : node)
        if (c == '@') c = '#';
    // The closure gets its own reference, so the proxy lives until the work has run even if the
    // member is reset before that.
    auto proxy = m_proxy;
    onProxyQueue(
        [proxy, node, password, presence] {
            // An ok reply reflects only what login() returned when called; the "state" command
            // tells whether the session is logged in.
            const bool started = proxy->login(node, password, presence, true);
            if (!started) throw PeerCommandError("the connection could not be started");
            return Json::object().set("jid", GlobalConfig::userToJid(node));
        },
        std::move(reply));
}

void PeerApp::cmdLogout(const Json&, PeerReply& reply) {
    auto proxy = m_proxy;
    onProxyQueue(
        [proxy] {
            proxy->logout();
            return Json::object();
        },
        std::move(reply));
}

void PeerApp::cmdQuit(const Json&, PeerReply& reply) {
    // The reply is written before the loop is told to stop, so the sender gets its answer ahead of
    // the end of output.
    reply.ok();
    quit();
}

void PeerApp::cmdPing(const Json&, PeerReply& reply) { reply.ok(); }

void PeerApp::cmdEvents(const Json& command, PeerReply& reply) {
    const Json brief = command["brief"];
    // There is no default: a missing "brief" is refused like one of the wrong type, and the
    // setting stays as it was.
    if (!brief.isBool()) {
        reply.fail("brief must be true or false");
        return;
    }
    m_events->setBrief(brief.boolean());
    reply.ok();
}

// Answers at once from the main loop, without waiting for the proxy queue, so work still queued
// there is not yet reflected.
void PeerApp::cmdState(const Json&, PeerReply& reply) {
    auto toolkit = XmppToolkit::instance();
    Json online = Json::array();
    // The list may hold null nodes, which are skipped and not reported.
    for (const auto& node : toolkit->onlineContacts())
        if (node) online.push(node->jid());
    reply.ok(Json::object()
                 .set("state", static_cast<int>(m_proxy->state()))
                 .set("logged_in", m_proxy->isLoggedIn())
                 .set("presence", m_proxy->presence())
                 .set("own_jid", toolkit->ownFullJid())
                 .set("online", std::move(online))
                 .set("head_photo_server", GlobalConfig::instance().headPhotoServer())
                 .set("offline_file_server", GlobalConfig::instance().offlineFileServer())
                 .set("offline_file_password", GlobalConfig::instance().offlineFilePassword()));
}

void PeerApp::cmdSendChat(const Json& command, PeerReply& reply) {
    // The id is made up when the command gives none, and the reply returns it so that the sender
    // learns it either way.
    const std::string id = peerOptionalText(command, "id", generateUuidString());
    const std::string to = peerRequiredNonEmpty(command, "to");
    const std::string body = peerRequiredText(command, "body");
    const auto pictures = peerTextList(command, "pictures");
    m_proxy->sendMessage(id, to, body, pictures);
    // Says that the message was handed to the proxy, not that it was delivered.
    reply.ok(Json::object().set("id", id));
}

// Passes the fields on as given and derives none from another; cmdOfferFile() is the variant that
// fills in missing ones.
void PeerApp::cmdSendFileMessage(const Json& command, PeerReply& reply) {
    TFileMessage message;
    message.id = peerOptionalText(command, "id", generateUuidString());
    message.target = peerRequiredNonEmpty(command, "target");
    message.body = peerOptionalText(command, "body");
    message.object = peerOptionalText(command, "object");
    message.filetype = peerOptionalText(command, "filetype");
    message.filename = peerOptionalText(command, "filename");
    message.filesize = peerOptionalText(command, "filesize");
    message.datalen = peerOptionalText(command, "datalen");
    message.address = peerOptionalText(command, "address");
    message.filedomain = peerOptionalText(command, "filedomain");
    message.fileport = peerOptionalText(command, "fileport");
    message.fileversion = peerOptionalText(command, "fileversion");
    // Copied first, because the message is moved away before the reply is built.
    const std::string id = message.id;
    m_proxy->sendFileMessage(std::move(message));
    reply.ok(Json::object().set("id", id));
}

void PeerApp::cmdSendReceiveOver(const Json& command, PeerReply& reply) {
    const std::string id = peerOptionalText(command, "id", generateUuidString());
    const std::string peer = peerRequiredNonEmpty(command, "peer");
    const std::string fileName = peerRequiredText(command, "file_name");
    m_proxy->sendReceiveOverNotice(id, peer, fileName);
    reply.ok(Json::object().set("id", id));
}

void PeerApp::cmdOfferFile(const Json& command, PeerReply& reply) {
    // The offline-file message a client sends once its upload is complete:
    // the address of the offline-file server as host:port and its two parts.
    TFileMessage message;
    message.id = peerOptionalText(command, "id", generateUuidString());
    message.target = peerRequiredNonEmpty(command, "to");
    message.object = peerRequiredNonEmpty(command, "fid");
    message.filename = peerRequiredNonEmpty(command, "filename");
    message.filesize = peerRequiredNonEmpty(command, "filesize");
    // Fields left out are derived from the required ones: the data length repeats the file size
    // and, below, the body repeats the file name. Both therefore have to be read after their
    // sources.
    message.datalen = peerOptionalText(command, "datalen", message.filesize);
    message.filetype = peerOptionalText(command, "filetype", "0");
    message.body = peerOptionalText(command, "body", message.filename);
    message.fileversion = peerOptionalText(command, "fileversion", "1");
    message.address = peerOptionalText(command, "address", GlobalConfig::instance().offlineFileServer());
    // Also catches an "address" given as an empty text, not only a server that is not configured.
    if (message.address.empty())
        throw PeerCommandError("no offline-file server known: give \"address\" or wait for the configuration");
    const auto colon = message.address.find(':');
    message.filedomain = message.address.substr(0, colon);
    if (colon != std::string::npos) message.fileport = message.address.substr(colon + 1);
    // 1 sends to a discussion, 2 to a group and 0, the default, to a single contact. It is checked
    // before anything is sent, so a value out of range sends nothing.
    const auto chatType = peerOptionalInteger(command, "chat_type", 0, 0, 2);
    // Records the message with its derived fields for the reply; this has to happen before the
    // message is moved into one of the sends below.
    Json sent = Json::object()
                    .set("id", message.id)
                    .set("target", message.target)
                    .set("body", message.body)
                    .set("object", message.object)
                    .set("filetype", message.filetype)
                    .set("filename", message.filename)
                    .set("filesize", message.filesize)
                    .set("datalen", message.datalen)
                    .set("address", message.address)
                    .set("filedomain", message.filedomain)
                    .set("fileport", message.fileport)
                    .set("fileversion", message.fileversion);
    const std::string id = message.id;
    if (chatType == 1)
        m_proxy->sendDiscussFileMessage(std::move(message));
    else if (chatType == 2)
        m_proxy->sendGroupFileMessage(std::move(message));
    else
        m_proxy->sendFileMessage(std::move(message));
    reply.ok(Json::object().set("id", id).set("message", std::move(sent)));
}

void PeerApp::cmdSetPresence(const Json& command, PeerReply& reply) {
    // Needed because the read below would quietly fall back to 1 when the field is missing.
    if (!command.has("presence")) throw PeerCommandError("\"presence\" is missing");
    const auto presence = static_cast<UserPresence>(peerOptionalInteger(command, "presence", 1, 0, 255));
    // Keeps the core's wanted presence in step with the one sent, as cmdLogin() does.
    m_core->setWantsPresence(presence);
    m_proxy->changePresence(presence);
    reply.ok();
}

void PeerApp::cmdSetSignature(const Json& command, PeerReply& reply) {
    const std::string signature = peerRequiredText(command, "signature");
    // Taken by value into the closure, since the command and this handler's locals are gone when
    // the queue gets to it.
    auto proxy = m_proxy;
    onProxyQueue(
        [proxy, signature] {
            proxy->setOwnSignature(signature);
            return Json::object();
        },
        std::move(reply));
}

void PeerApp::cmdStorePhones(const Json& command, PeerReply& reply) {
    const std::string tel = peerOptionalText(command, "tel");
    const std::string mobile = peerOptionalText(command, "mobile");
    const std::string fax = peerOptionalText(command, "fax");
    auto proxy = m_proxy;
    onProxyQueue(
        [proxy, tel, mobile, fax] {
            proxy->storeOwnPhones(tel, mobile, fax);
            return Json::object();
        },
        std::move(reply));
}

void PeerApp::cmdFetchVCard(const Json& command, PeerReply& reply) {
    // The reply confirms the request only; it carries nothing from the card itself.
    m_proxy->fetchVCard(peerRequiredNonEmpty(command, "jid"));
    reply.ok();
}

void PeerApp::cmdPictureWorker(const Json& command, PeerReply& reply) {
    // The worker's timings, in milliseconds; tests shorten them.
    auto& worker = CurlProxy::instance();
    // Works on a copy that is handed back in one step, so a value out of range throws before any
    // timing has changed.
    auto settings = worker.settings();
    const auto millis = [&](const char* key, std::chrono::milliseconds& field) {
        // The current value serves as the default, so a timing left out stays as it is, and a
        // command with no timings simply reports the present ones. The upper bound of 3600000 ms
        // is one hour.
        field = std::chrono::milliseconds(peerOptionalInteger(command, key, field.count(), 0, 3600000));
    };
    millis("transfer_timeout_ms", settings.transferTimeout);
    millis("upload_retry_pause_ms", settings.uploadRetryPause);
    millis("download_retry_pause_ms", settings.downloadRetryPause);
    millis("pending_window_ms", settings.pendingWindow);
    worker.setSettings(settings);
    reply.ok(Json::object()
                 .set("transfer_timeout_ms", settings.transferTimeout.count())
                 .set("upload_retry_pause_ms", settings.uploadRetryPause.count())
                 .set("download_retry_pause_ms", settings.downloadRetryPause.count())
                 .set("pending_window_ms", settings.pendingWindow.count()));
}

void PeerApp::cmdRequestHeadImage(const Json& command, PeerReply& reply) {
    // The sizes the application asks each kind in: big head, small head,
    // small and big application icon.
    static const int sizes[] = {140, 48, 40, 140};
    const std::string user = peerRequiredNonEmpty(command, "user");
    // The bounds 0 to 3 match the four entries of sizes, which the next two lines index; a new
    // kind needs a new entry and a higher bound. Without a kind it is 1, which asks for 48 by 48.
    const auto kind = static_cast<std::int32_t>(peerOptionalInteger(command, "kind", 1, 0, 3));
    const auto width = static_cast<std::int32_t>(peerOptionalInteger(command, "width", sizes[kind], 1, 10000));
    const auto height = static_cast<std::int32_t>(peerOptionalInteger(command, "height", sizes[kind], 1, 10000));
    CurlProxy::instance().requestHeadImage(user, width, height, kind);
    reply.ok(Json::object().set("width", width).set("height", height));
}

void PeerApp::cmdRequestUpdate(const Json& command, PeerReply& reply) {
    const std::string url = peerRequiredNonEmpty(command, "url");
    // Only URLs of the loopback services: a fetch never leaves the machine.
    const std::string prefix = "http://";
    const std::string rest = url.rfind(prefix, 0) == 0 ? url.substr(prefix.size()) : std::string();
    if (!isLoopbackLiteral(rest.substr(0, rest.find('/'))))
        throw PeerCommandError("\"url\" must be an http URL of a loopback address");
    CurlProxy::instance().requestUpdateFile(url);
    reply.ok();
}

void PeerApp::cmdRoster(const Json&, PeerReply& reply) {
    auto toolkit = XmppToolkit::instance();
    Json groups = Json::array();
    // The tree comes from the root groups, while the contact count in the reply is the size of the
    // roster map; the two are separate reads and need not agree.
    for (const auto& root : toolkit->rootGroups()) groups.push(nodeJson(root, true));
    reply.ok(Json::object()
                 .set("version", toolkit->rosterVersion())
                 .set("contacts", toolkit->rosterMapSnapshot().size())
                 .set("groups", std::move(groups)));
}

void PeerApp::cmdFindUser(const Json& command, PeerReply& reply) {
    const std::string jid = peerRequiredNonEmpty(command, "jid");
    // An unknown jid has no error of its own here: the reply is ok with whatever nodeJson() makes
    // of the look-up's result.
    reply.ok(Json::object().set("node", nodeJson(XmppToolkit::instance()->findUserNode(jid))));
}

}  // namespace corepeer
