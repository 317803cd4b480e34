/*
 * Sorts a stream host's text by where its first '@' and '/' stand.
 */
#include "xmpp/filetransfer/streamhost.h"

namespace xmpp {

JID streamHostJid(const std::string& text) {
    const std::size_t slash = text.find('/');
    const std::size_t at = text.find('@');
    // In "proxy.example.org/a@b" the '@' follows the slash, so the text stays a domain JID.
    if (text.empty() || (at != std::string::npos && (slash == std::string::npos || at < slash))) return JID(text);
    JID jid;
    jid.setServer(text.substr(0, slash));
    if (slash != std::string::npos) jid.setResource(text.substr(slash + 1));
    return jid;
}

}  // namespace xmpp
