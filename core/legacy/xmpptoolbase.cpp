// XmppToolbase's JID helpers, on the earlier JID value KXXmppJID (the
// class is declared in core/bridge, where the toolkit derives from it).
#include "core/bridge/xmpptoolbase.h"

#include "core/legacy/kxxmppjid.h"
#include "xmpp/xml/servicedomain.h"

XmppToolbase::~XmppToolbase() = default;

namespace {

// Turns an absent part into the empty text, so callers of the helpers below cannot tell a missing
// part from an empty one.
std::string toolbaseText(const KXXmppJID::Text& text) { return text ? *text : std::string(); }

}  // namespace

// Builds a fresh value for each call; the helpers share no parsed state, and the caller's text is
// never changed.
KXXmppJID XmppToolbase::parseJid(const std::string& text) {
    KXXmppJID jid;
    jid.resetString(text);
    return jid;
}

std::string XmppToolbase::userOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).user());
}

std::string XmppToolbase::serverOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).server());
}

std::string XmppToolbase::resourceOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).resource());
}

std::string XmppToolbase::bareOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).bare());
}

std::string XmppToolbase::fullOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).full());
}

std::string XmppToolbase::bareUserOf(const std::string& jid) const {
    return jid.empty() ? std::string() : toolbaseText(parseJid(jid).bareUser());
}

// The shorter forms fill in KXXmppJID's defaults and pass on to the three-argument form, the only
// one that builds the JID.
std::string XmppToolbase::makeFullJid(const std::string& user) const {
    return makeFullJid(user, KXXmppJID::defaultServer(), KXXmppJID::defaultResource());
}

std::string XmppToolbase::makeFullJid(const std::string& user, const std::string& server) const {
    return makeFullJid(user, server, KXXmppJID::defaultResource());
}

std::string XmppToolbase::makeFullJid(const std::string& user, const std::string& server,
                                      const std::string& resource) const {
    KXXmppJID jid;
    jid.resetUser(user, server, resource);
    return toolbaseText(jid.full());
}

std::string XmppToolbase::resetJid(const std::string& jid, const std::string& user) const {
    // Parsed first, because resetUser then works on the value that already holds the old JID. The
    // three overloads differ only in how many parts they hand to it.
    KXXmppJID value = parseJid(jid);
    value.resetUser(user);
    return toolbaseText(value.full());
}

std::string XmppToolbase::resetJid(const std::string& jid, const std::string& user, const std::string& server) const {
    KXXmppJID value = parseJid(jid);
    value.resetUser(user, server);
    return toolbaseText(value.full());
}

std::string XmppToolbase::resetJid(const std::string& jid, const std::string& user, const std::string& server,
                                   const std::string& resource) const {
    KXXmppJID value = parseJid(jid);
    value.resetUser(user, server, resource);
    return toolbaseText(value.full());
}

std::string XmppToolbase::completeJid(const std::string& text) const {
    // An '@' anywhere means the text is taken as complete and returned unchanged; "ann" becomes
    // "ann@" followed by the service domain.
    if (text.empty() || text.find('@') != std::string::npos) return text;
    return text + "@" + xmpp::SERVICE_DOMAIN;
}

std::string XmppToolbase::textBefore(const std::string& text, const std::string& separator) const {
    // find would report an empty separator at position 0 and the result would be empty, so the
    // whole text is returned instead.
    if (separator.empty()) return text;
    const std::size_t at = text.find(separator);
    // Cuts at the first separator: "a/b/c" with "/" gives "a". Without a match the whole text
    // comes back, as it does from textAfter.
    return at == std::string::npos ? text : text.substr(0, at);
}

std::string XmppToolbase::textAfter(const std::string& text, const std::string& separator) const {
    if (separator.empty()) return text;
    const std::size_t at = text.find(separator);
    // Skips the whole separator, so "a/b/c" with "/" gives "b/c". A match at the very end makes
    // the start equal to the text's size, for which substr returns an empty text and does not
    // throw.
    return at == std::string::npos ? text : text.substr(at + separator.size());
}
