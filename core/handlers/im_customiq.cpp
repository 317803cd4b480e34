#include "core/handlers/im_customiq.h"

#include <map>
#include <optional>
#include <string_view>

#include "core/bridge/globalconfig.h"
#include "core/bridge/imxmppdelegatecenter.h"
#include "core/bridge/xmppclient.h"
#include "core/bridge/xmppproxy.h"
#include "core/bridge/xmpptoolkit.h"
#include "core/model/saasappnode.h"
#include "core/services/curlproxy.h"
#include "core/utility/trace.h"
#include "core/utility/uuidtext.h"
#include "platform/urlopener.h"
#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/md5.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanza.h"
#include "xmpp/xml/tag.h"

#ifndef KX_OPERATOR_WEB_DOMAIN
#define KX_OPERATOR_WEB_DOMAIN KX_SERVICE_DOMAIN
#endif
#ifndef KX_SIGNON_IP
#define KX_SIGNON_IP "127.0.0.1"
#endif

namespace {

const std::string kSaasListNs = "netvela:saas:list";
const std::string kGlobalCfgNs = "netvela:global:cfg";
const std::string kMailParaNs = "netvelaim:mail:para";
const std::string kClientInfoNs = "netvela:kx:clientinfo";
const std::string kSessionParaNs = "netvelaim:session:para";
// The client information names the platform the client runs on: the version
// as "kx<platform>-<version>.<build>" and the login type "kx_<platform>".
const std::string kClientInfoLoginType = "kx_linux";

std::string clientInfoVersion(const std::string& version, std::int32_t build) {
    return "kxlinux-" + version + "." + std::to_string(build);
}

// The text of the named child, empty when it is missing.
std::string childText(const xmpp::Tag* parent, const std::string& name) {
    const xmpp::Tag* child = parent ? parent->childNamed(name) : nullptr;
    return child ? child->text() : std::string();
}

std::string accountNameOf(const std::string& ownBareJid) { return GlobalConfig::jidToUser(ownBareJid); }

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

}  // namespace

im_customiq::im_customiq() = default;

im_customiq::~im_customiq() = default;

// ---- the rules ----

std::string im_customiq::operatorWebDomain() { return KX_OPERATOR_WEB_DOMAIN; }

std::string im_customiq::signOnAddress() { return KX_SIGNON_IP; }

std::string im_customiq::serviceDomainOf(const std::string& ownBareJid) {
    const auto at = ownBareJid.rfind('@');
    return at == std::string::npos ? ownBareJid : ownBareJid.substr(at + 1);
}

std::string im_customiq::appTypeHash(const std::string& appId) {
    std::string id = appId.substr(0, appId.find('@'));
    const auto hash = id.find('#');
    if (hash != std::string::npos) id[hash] = '@';
    xmpp::MD5 md5;
    md5.feed(id);
    return md5.hexDigest().substr(0, 10);
}

std::string im_customiq::encodeUrlValue(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    for (size_t i = 0; i < value.size(); ++i) {
        const auto byte = static_cast<unsigned char>(value[i]);
        const bool validEscape =
            byte == '%' && i + 2 < value.size() && isHexDigit(value[i + 1]) && isHexDigit(value[i + 2]);
        const bool encode = byte == '&' || byte == '#' || byte == '+' || byte == ' ' || byte < 0x20 || byte >= 0x7f ||
                            (byte == '%' && !validEscape);
        if (!encode) {
            out += static_cast<char>(byte);
            continue;
        }
        out += '%';
        out += kHex[byte >> 4];
        out += kHex[byte & 0x0f];
    }
    return out;
}

std::string im_customiq::signOnPageUrl(const std::string& appType, const std::string& base, const std::string& key,
                                       const std::string& user, const std::string& bindId, const std::string& param) {
    if (base.empty()) return {};
    const std::string k = encodeUrlValue(key);
    const std::string u = encodeUrlValue(user);
    const std::string b = encodeUrlValue(bindId);
    if (appType == "wm" || appType == "WM")
        return base + "?sessionkey=" + k + "&usr=" + u + "&bindid=" + b + "&" + param;
    std::string url = base;
    if (url.find("http") == std::string::npos) url = "http://" + url;
    url += url.find('?') == std::string::npos ? "?sessionkey=" : "&sessionkey=";
    return url + k + "&user=" + u + "&bindid=" + b;
}

bool im_customiq::isOpenableUrl(const std::string& url) {
    auto lower = [](std::string text) {
        for (char& c : text)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        return text;
    };
    size_t hostStart = 0;
    if (lower(url.substr(0, 7)) == "http://")
        hostStart = 7;
    else if (lower(url.substr(0, 8)) == "https://")
        hostStart = 8;
    else
        return false;
    if (hostStart >= url.size() || url[hostStart] == '/' || url[hostStart] == '?' || url[hostStart] == '#')
        return false;
    for (const char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return false;
    return true;
}

const std::string& im_customiq::fileOfferRefusalText() {
    static const std::string text = "我的软件版本不支持在线传送文件，请给我发送离线文件吧。";
    return text;
}

// ---- sending ----

template <class Build>
void im_customiq::sendFromCurrentClient(Build build) {
    auto toolkit = XmppToolkit::instance();
    const auto client = toolkit->currentClient();
    if (!client) return;
    const std::string own = client->ownJid().bare();
    std::unique_ptr<xmpp::Tag> iq(build(own));
    if (!iq || toolkit->currentClient() != client) return;
    toolkit->sendTag(iq->deepCopy());
}

namespace {

// An iq of the service's private namespaces: "type", "to", "from" in this
// order (empty ones left out), a "query" of the namespace, no "id".
xmpp::Tag* privateQuery(const std::string& type, const std::string& own, const std::string& from, const std::string& ns,
                        xmpp::Tag** query) {
    auto* iq = new xmpp::Tag("iq");
    iq->setAttribute("type", type);
    iq->setAttribute("to", im_customiq::serviceDomainOf(own));
    iq->setAttribute("from", from);
    *query = new xmpp::Tag(iq, "query", "xmlns", ns);
    return iq;
}

}  // namespace

void im_customiq::requestSaasList() {
    sendFromCurrentClient([](const std::string& own) {
        xmpp::Tag* query = nullptr;
        return privateQuery("get", own, own, kSaasListNs, &query);
    });
}

void im_customiq::requestGlobalConfig() {
    sendFromCurrentClient([](const std::string& own) {
        xmpp::Tag* query = nullptr;
        return privateQuery("get", own, own, kGlobalCfgNs, &query);
    });
}

void im_customiq::sendClientInfo() {
    sendFromCurrentClient([](const std::string& own) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("to", serviceDomainOf(own));
        iq->setAttribute("from", own);
        iq->setAttribute("type", "set");
        auto* query = new xmpp::Tag(iq, "query", "xmlns", kClientInfoNs);
        const auto& config = GlobalConfig::instance();
        new xmpp::Tag(query, "Version", clientInfoVersion(config.clientVersion(), config.buildNumber()));
        new xmpp::Tag(query, "LoginType", kClientInfoLoginType);
        return iq;
    });
}

void im_customiq::requestMailPara() {
    sendFromCurrentClient([](const std::string& own) {
        xmpp::Tag* query = nullptr;
        auto* iq = privateQuery("get", own, std::string(), kMailParaNs, &query);
        new xmpp::Tag(query, "User", accountNameOf(own));
        new xmpp::Tag(query, "UnReadMailNum", std::string());
        return iq;
    });
}

void im_customiq::requestSessionPara(const std::string& account, const std::string& param, const std::string& appType,
                                     const std::string& kind) {
    sendFromCurrentClient([&](const std::string& own) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("to", serviceDomainOf(own));
        iq->setAttribute("type", "get");
        auto* query = new xmpp::Tag(iq, "query", "xmlns", kSessionParaNs);
        auto* session = new xmpp::Tag(query, "Session", "ip", signOnAddress());
        session->setAttribute("username", account);
        auto* type = new xmpp::Tag(session, "AppType", "type", kind);
        type->setText(appType);
        new xmpp::Tag(session, "Thread", "1982");
        new xmpp::Tag(session, "Param", param);
        return iq;
    });
}

void im_customiq::requestSaasSessionPara(const std::string& url, const std::string& appId) {
    sendFromCurrentClient([&](const std::string& own) {
        auto* iq = new xmpp::Tag("iq");
        iq->setAttribute("to", serviceDomainOf(own));
        iq->setAttribute("type", "get");
        auto* query = new xmpp::Tag(iq, "query", "xmlns", kSessionParaNs);
        auto* session = new xmpp::Tag(query, "Session", "ip", signOnAddress());
        session->setAttribute("username", accountNameOf(own));
        new xmpp::Tag(session, "appid", appId);
        new xmpp::Tag(session, "appway", "other");
        new xmpp::Tag(session, "AppType", appTypeHash(appId));
        new xmpp::Tag(session, "Thread", "1982");
        new xmpp::Tag(session, "Param", url);
        return iq;
    });
}

// ---- single sign-on ----

namespace {

// The account name of the current client, or none without one.
std::optional<std::string> currentAccountName() {
    const auto client = XmppToolkit::instance()->currentClient();
    if (!client) return std::nullopt;
    return accountNameOf(client->ownJid().bare());
}

}  // namespace

void im_customiq::openMailInbox() {
    if (const auto account = currentAccountName())
        requestSessionPara(*account, "func=imlogin&imfunc=receivemail", "wm", "login");
}

void im_customiq::openMail(const std::string& mailId) {
    if (const auto account = currentAccountName())
        requestSessionPara(*account, "func=imlogin&imfunc=readmaildetial&mailid=" + encodeUrlValue(mailId), "wm",
                           "login");
}

void im_customiq::openMailCompose(const std::string& receiver) {
    if (const auto account = currentAccountName())
        requestSessionPara(*account, "func=imlogin&imfunc=writemail&receiver=" + encodeUrlValue(receiver), "wm",
                           "write");
}

void im_customiq::openPasswordSettings() {
    if (const auto account = currentAccountName())
        requestSessionPara(*account, "func=imlogin&imfunc=passwdset", "wm", "passwdset");
}

void im_customiq::openZirApp(int flag) {
    if (flag == 0) openConfiguredApp("ZIR", std::string());
}

void im_customiq::openConfiguredApp(const std::string& type, const std::string& subtype) {
    const auto account = currentAccountName();
    if (!account) return;
    const std::string key = type == "APP_NETMEETING" ? "APP_PHONEMEETING" : type;
    const std::string url = XmppToolkit::instance()->appUrl(key).value_or("url");
    requestSessionPara(*account, url, type, subtype.empty() ? type : subtype);
}

std::shared_ptr<SAASAppNode> im_customiq::findApp(const std::string& appId) const {
    return XmppToolkit::instance()->findApp(appId);
}

void im_customiq::openSaasApp(const std::string& appId, int mode) {
    if (auto node = findApp(appId)) launchApp(node, mode);
}

void im_customiq::launchApp(const std::shared_ptr<SAASAppNode>& node, int mode) {
    if (!node) return;
    OptionalText flag;
    OptionalText url;
    if (mode == kAppUrlMode) {
        flag = node->appUacflag();
        url = node->appurl();
    } else if (mode == kSessionUrlMode) {
        flag = node->sessUacflag();
        url = node->sessurl();
    } else {
        return;
    }
    if (!flag || *flag == "1") {
        requestSaasSessionPara(url.value_or(std::string()), node->appid().value_or(std::string()));
        return;
    }
    std::string page = url.value_or(std::string());
    if (page.find("http") == std::string::npos) page = "http://" + page;
    openPage(page);
}

void im_customiq::openPage(const std::string& url) {
    if (!isOpenableUrl(url)) {
        kxTrace("sign-on page not opened (not an http or https URL): " + url);
        return;
    }
    platform::UrlOpener::open(url);
}

// ---- the search ----

void im_customiq::searchApps(const std::string& key, std::vector<std::shared_ptr<SAASAppNode>>& results) {
    const OptionalText text(key);
    auto toolkit = XmppToolkit::instance();
    const auto organisation = toolkit->directory().appList();
    const auto operatorApps = toolkit->directory().velaAppList();
    for (const auto* list : {&organisation, &operatorApps})
        for (const auto& app : *list)
            if (app && app->isHitKey(text)) results.push_back(app);
}

// ---- dispatch ----

bool im_customiq::onIq(xmpp::Stanza* stanza) {
    if (!stanza) return true;
    const auto type = stanza->subtype();
    if (type == xmpp::SubtypeIqResult) {
        if (!fromService(*stanza)) return true;
        // Only the organisation's service answers these, and it confirms
        // every line it passes on.
        if (handleSaasListResult(*stanza) || handleGlobalCfgResult(*stanza) || handleSessionParaResult(*stanza) ||
            handleMailParaResult(*stanza))
            XmppProxy::instance()->serviceConfirmsLines();
    } else if (type == xmpp::SubtypeIqSet) {
        refuseFileOffer(*stanza);
    }
    return true;
}

bool im_customiq::onIqReply(xmpp::Stanza*, int) { return false; }

bool im_customiq::fromService(const xmpp::Stanza& stanza) {
    const auto& from = stanza.from();
    if (from.full().empty() || from.username().empty()) return true;
    return from.bare() == XmppToolkit::instance()->ownBareJid();
}

// ---- readers ----

namespace {

// The fields of an application Item, each a child element.
enum ItemField {
    kShow,
    kTop,
    kSort,
    kAppurl,
    kName,
    kDesc,
    kDomain,
    kAppid,
    kAppUacflag,
    kSessUacflag,
    kAppShowType,
    kAppWidth,
    kAppHeight,
    kSessShowType,
    kSessWidth,
    kSessHeight,
    kSessurl,
    kFieldCount
};
constexpr std::string_view kItemFieldNames[kFieldCount] = {
    "show",     "top",          "sort",       "appurl",      "name",        "Description",
    "domain",   "appid",        "appuacflag", "sessuacflag", "appshowtype", "awwidth",
    "awheigth", "sessshowtype", "swwidth",    "swheigth",    "sessurl"};

}  // namespace

std::shared_ptr<SAASAppNode> im_customiq::parseSaasItem(const xmpp::Tag& item) {
    // One pass over the children; the first of each name counts.
    const xmpp::Tag* fields[kFieldCount] = {};
    for (const xmpp::Tag* child : item.childList()) {
        const std::string& name = child->elementName();
        for (int f = 0; f < kFieldCount; ++f) {
            if (!fields[f] && name == kItemFieldNames[f]) {
                fields[f] = child;
                break;
            }
        }
    }
    const auto text = [&](ItemField f) { return fields[f] ? fields[f]->text() : std::string(); };
    const auto optional = [&](ItemField f) { return fields[f] ? OptionalText(fields[f]->text()) : std::nullopt; };

    if (text(kShow) != "1") return nullptr;
    auto node = SAASAppNode::init();
    node->setTop(xmpp::leadingNumber64(text(kTop)));
    node->setSort(xmpp::leadingNumber64(text(kSort)));
    node->setAppurl(optional(kAppurl));
    node->setName(optional(kName));
    node->setDesc(optional(kDesc));
    node->setDomain(optional(kDomain));
    node->setAppid(optional(kAppid));
    node->setAppUacflag(optional(kAppUacflag));
    node->setSessUacflag(optional(kSessUacflag));
    node->setAppShowType(optional(kAppShowType));
    if (fields[kAppWidth]) node->setAppWindowWidth(xmpp::leadingNumber(text(kAppWidth)));
    if (fields[kAppHeight]) node->setAppWindowHeight(xmpp::leadingNumber(text(kAppHeight)));
    node->setSessShowType(optional(kSessShowType));
    if (fields[kSessWidth]) node->setSessWindowWidth(xmpp::leadingNumber64(text(kSessWidth)));
    if (fields[kSessHeight]) node->setSessWindowHeight(xmpp::leadingNumber64(text(kSessHeight)));
    node->setSessurl(optional(kSessurl));
    return node;
}

bool im_customiq::handleSaasListResult(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kSaasListNs) return false;
    XmppToolkit::AppArray organisation;
    XmppToolkit::AppArray operatorApps;
    XmppToolkit::AppMap byId;
    const std::string operatorDomain = operatorWebDomain();
    if (const xmpp::Tag* query = stanza.childNamed("query")) {
        for (const xmpp::Tag* item : query->childrenNamed("Item")) {
            auto node = parseSaasItem(*item);
            if (!node) continue;
            const auto domain = node->domain();
            (domain && *domain == operatorDomain ? operatorApps : organisation).push_back(node);
            if (const auto id = node->appid(); id && !id->empty()) byId[*id] = node;
        }
    }
    auto toolkit = XmppToolkit::instance();
    toolkit->directory().setAppLists(organisation, operatorApps, std::move(byId));
    auto* center = imXmppDelegateCenter::instance();
    if (center->appDelegate()) {
        // The events carry copies: the caches may be replaced while the
        // application still holds them.
        if (center->respondsTo(RVEvent::OnAppList)) center->OnAppList(std::move(organisation));
        if (center->respondsTo(RVEvent::OnVelaAppList)) center->OnVelaAppList(std::move(operatorApps));
    }
    return true;
}

void im_customiq::parseGlobalCfgItem(const xmpp::Tag& item) {
    const std::string value = childText(&item, "appurl");
    const std::string type = childText(&item, "apptype");
    auto& config = GlobalConfig::instance();
    if (type == "OFFLINE_ADDRESS")
        config.setOfflineFileServer(value);
    else if (type == "OFFLINE_PASSWD")
        config.setOfflineFilePassword(value);
    else if (type == "HEAD_PHOTO") {
        config.setHeadPhotoServer(value);
        CurlProxy::instance().headPhotoServerNamed();
    }
    if (!type.empty() && !value.empty()) XmppToolkit::instance()->directory().setAppUrl(type, value);
}

bool im_customiq::handleGlobalCfgResult(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kGlobalCfgNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const xmpp::Tag* list = query ? query->childNamed("GlobalUrl") : nullptr;
    if (list)
        for (const xmpp::Tag* item : list->childrenNamed("Item")) parseGlobalCfgItem(*item);
    return true;
}

bool im_customiq::handleMailParaResult(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kMailParaNs) return false;
    auto* center = imXmppDelegateCenter::instance();
    if (center->customIqDelegate() && center->respondsTo(RVEvent::OnUnReadMailNum)) {
        const xmpp::Tag* query = stanza.childNamed("query");
        center->OnUnReadMailNum(xmpp::leadingNumber(childText(query, "UnReadMailNum")));
    }
    return true;
}

bool im_customiq::handleSessionParaResult(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != kSessionParaNs) return false;
    const xmpp::Tag* query = stanza.childNamed("query");
    const xmpp::Tag* session = query ? query->childNamed("Session") : nullptr;
    if (!session) return true;
    const xmpp::Tag* appType = session->childNamed("AppType");
    const xmpp::Tag* thread = session->childNamed("Thread");
    const xmpp::Tag* key = session->childNamed("SessionKey");
    const xmpp::Tag* bindId = session->childNamed("BindId");
    const std::string param = childText(session, "Param");
    const std::string appId = childText(session, "appid");
    const std::string user = session->attributeValue("username");
    const std::string type = appType ? appType->text() : std::string();

    std::string base;
    if (!appId.empty()) {
        if (auto node = findApp(appId)) base = node->appurl().value_or(std::string());
    } else if (auto configured = XmppToolkit::instance()->appUrl(type)) {
        base = *configured;
    } else if (const xmpp::Tag* url = session->childNamed("Url")) {
        base = url->text().empty() ? param : url->text();
    } else {
        requestSaasList();
        return false;
    }
    if (!appType || !thread || !key || !bindId || base.empty()) return true;
    openPage(signOnPageUrl(type, base, key->text(), user, bindId->text(), param));
    return true;
}

bool im_customiq::refuseFileOffer(const xmpp::Stanza& stanza) {
    if (stanza.xmlns() != xmpp::NS_SI) return false;
    const xmpp::Tag* si = stanza.childNamed("si");
    const xmpp::Tag* file = si ? si->childNamed("file") : nullptr;
    if (!file || file->attributeValue("xmlns") != xmpp::NS_SI_FILE_TRANSFER) return false;
    XmppProxy::instance()->sendMessage(randomUuidText(), stanza.from().full(), fileOfferRefusalText(), {});
    return true;
}
