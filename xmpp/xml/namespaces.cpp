/*
 * Defines the strings that name XMPP protocols on the wire, with the stream and library versions,
 * and hands out the library version as a C string. Including the header here matters: a const
 * object at namespace scope would otherwise have internal linkage, and other files using the
 * extern declarations would fail to link. The strings are constructed during static
 * initialisation, in the order written, so a static initialiser in another source file cannot rely
 * on them being ready.
 */
#include "xmpp/xml/namespaces.h"

namespace xmpp {

const std::string NS_CLIENT = "jabber:client";
const std::string NS_COMPONENT_ACCEPT = "jabber:component:accept";
const std::string NS_COMPONENT_CONNECT = "jabber:component:connect";
const std::string NS_DISCO_INFO = "http://jabber.org/protocol/disco#info";
const std::string NS_DISCO_ITEMS = "http://jabber.org/protocol/disco#items";
const std::string NS_ADHOC_COMMANDS = "http://jabber.org/protocol/commands";
// Names the compression exchange itself; the stream feature that offers it has a separate name,
// NS_FEATURE_COMPRESS, and the two are not interchangeable.
const std::string NS_COMPRESSION = "http://jabber.org/protocol/compress";
const std::string NS_OFFLINE = "http://jabber.org/protocol/offline";
const std::string NS_CHAT_STATES = "http://jabber.org/protocol/chatstates";
const std::string NS_AMP = "http://jabber.org/protocol/amp";
const std::string NS_IBB = "http://jabber.org/protocol/ibb";
const std::string NS_FEATURE_NEG = "http://jabber.org/protocol/feature-neg";
const std::string NS_CHATNEG = "http://jabber.org/protocol/chatneg";
const std::string NS_XHTML_IM = "http://jabber.org/protocol/xhtml-im";
// Distinct from NS_X_DELAY: a delay stamp under one name does not match a comparison with the
// other.
const std::string NS_DELAY = "urn:xmpp:delay";
const std::string NS_ROSTER = "jabber:iq:roster";
const std::string NS_FRIEND = "jabber:iq:friend";
const std::string NS_FOREIGN = "jabber:iq:foreign";
const std::string NS_VERSION = "jabber:iq:version";
const std::string NS_REGISTER = "jabber:iq:register";
const std::string NS_PRIVACY = "jabber:iq:privacy";
const std::string NS_AUTH = "jabber:iq:auth";
const std::string NS_PRIVATE_XML = "jabber:iq:private";
const std::string NS_LAST = "jabber:iq:last";
const std::string NS_SEARCH = "jabber:iq:search";
const std::string NS_IQ_OOB = "jabber:iq:oob";
const std::string NS_X_DATA = "jabber:x:data";
const std::string NS_X_EVENT = "jabber:x:event";
const std::string NS_X_OOB = "jabber:x:oob";
const std::string NS_X_DELAY = "jabber:x:delay";
const std::string NS_X_SIGNED = "jabber:x:signed";
const std::string NS_X_ENCRYPTED = "jabber:x:encrypted";
const std::string NS_VCARD_TEMP = "vcard-temp";
// Begins with the whole of NS_VCARD_TEMP, so only a full comparison, not a prefix one, tells the
// two apart.
const std::string NS_X_VCARD_UPDATE = "vcard-temp:x:update";
const std::string NS_BOOKMARKS = "storage:bookmarks";
const std::string NS_ANNOTATIONS = "storage:rosternotes";
const std::string NS_ROSTER_DELIMITER = "roster:delimiter";
const std::string NS_PING = "urn:xmpp:ping";
const std::string NS_SI = "http://jabber.org/protocol/si";
const std::string NS_SI_FILE_TRANSFER = "http://jabber.org/protocol/si/profile/file-transfer";
const std::string NS_BYTESTREAMS = "http://jabber.org/protocol/bytestreams";
const std::string NS_MUC = "http://jabber.org/protocol/muc";
const std::string NS_MUC_USER = "http://jabber.org/protocol/muc#user";
const std::string NS_MUC_ADMIN = "http://jabber.org/protocol/muc#admin";
const std::string NS_MUC_UNIQUE = "http://jabber.org/protocol/muc#unique";
const std::string NS_MUC_OWNER = "http://jabber.org/protocol/muc#owner";
const std::string NS_MUC_ROOMINFO = "http://jabber.org/protocol/muc#roominfo";
const std::string NS_MUC_ROOMS = "http://jabber.org/protocol/muc#rooms";
const std::string NS_MUC_REQUEST = "http://jabber.org/protocol/muc#request";
const std::string NS_XMPP_STREAMS = "urn:ietf:params:xml:ns:xmpp-streams";
const std::string NS_XMPP_STANZAS = "urn:ietf:params:xml:ns:xmpp-stanzas";
const std::string NS_XMPP_TLS = "urn:ietf:params:xml:ns:xmpp-tls";
const std::string NS_XMPP_SASL = "urn:ietf:params:xml:ns:xmpp-sasl";
const std::string NS_XMPP_BIND = "urn:ietf:params:xml:ns:xmpp-bind";
const std::string NS_XMPP_SESSION = "urn:ietf:params:xml:ns:xmpp-session";
const std::string NS_FEATURE_IQ_AUTH = "http://jabber.org/features/iq-auth";
const std::string NS_FEATURE_IQ_REGISTER = "http://jabber.org/features/iq-register";
const std::string NS_FEATURE_COMPRESS = "http://jabber.org/features/compress";
// Held without the dot: major "1", a dot and minor "0" give "1.0", the form of XMPP's stream
// version. LIBRARY_VERSION has the same text but is a separate value.
const std::string STREAM_VERSION_MAJOR = "1";
const std::string STREAM_VERSION_MINOR = "0";
const std::string LIBRARY_VERSION = "1.0";
const std::string NS_SESSION_ID = "netvela:kx:sessionid";

// The pointer leads into LIBRARY_VERSION's own buffer: the caller must not free it, and it stays
// valid until that string is destroyed at program exit.
const char* libraryVersion() { return LIBRARY_VERSION.c_str(); }

}  // namespace xmpp
