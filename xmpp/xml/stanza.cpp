/*
 * Turns a generic element into a typed stanza and builds new ones for sending. Both paths end in
 * one classification step, which reads the addresses, id and type, then lets the element name
 * choose how the children are read: known texts go into maps by language, the others are offered
 * to the extension factory. The copying constructors classify at once, while the builders create
 * an unclassified element, fill in attributes and children, and finalize last. The values are a
 * snapshot, so whatever is to show up in them must be in the element before classification.
 */
#include "xmpp/xml/stanza.h"

#include "xmpp/xml/leadingnumber.h"
#include "xmpp/xml/namespaces.h"
#include "xmpp/xml/stanzaextensionfactory.h"

#include <climits>

namespace xmpp {

namespace {

// A child carrying a text in one language; nothing for an empty text.
void addLangChild(Tag* parent, const char* name, const std::string& text, const std::string& lang) {
    if (text.empty()) return;
    Tag* child = new Tag(parent, name, text);
    // With an empty lang, classification still finds the text under the "default" key, because
    // addLangText treats an empty xml:lang like a missing one.
    child->setAttribute("xml:lang", lang);
}

// Must stay equal to the default argument of the text getters in the header; otherwise bodyText()
// with no argument would miss texts that carry no xml:lang.
constexpr const char* kDefaultLang = "default";

struct ConditionName {
    const char* name;
    StanzaErrorCondition condition;
};

constexpr ConditionName kConditions[] = {
    {"bad-request", StanzaErrorBadRequest},
    {"conflict", StanzaErrorConflict},
    {"feature-not-implemented", StanzaErrorFeatureNotImplemented},
    {"forbidden", StanzaErrorForbidden},
    {"gone", StanzaErrorGone},
    {"internal-server-error", StanzaErrorInternalServerError},
    {"item-not-found", StanzaErrorItemNotFound},
    {"jid-malformed", StanzaErrorJidMalformed},
    {"not-acceptable", StanzaErrorNotAcceptable},
    {"not-allowed", StanzaErrorNotAllowed},
    {"not-authorized", StanzaErrorNotAuthorized},
    {"recipient-unavailable", StanzaErrorRecipientUnavailable},
    {"redirect", StanzaErrorRedirect},
    {"registration-required", StanzaErrorRegistrationRequired},
    {"remote-server-not-found", StanzaErrorRemoteServerNotFound},
    {"remote-server-timeout", StanzaErrorRemoteServerTimeout},
    {"resource-constraint", StanzaErrorResourceConstraint},
    {"service-unavailable", StanzaErrorServiceUnavailable},
    {"subscription-required", StanzaErrorSubscriptionRequired},
    {"undefined-condition", StanzaErrorUndefinedCondition},
    {"unexpected-request", StanzaErrorUnexpectedRequest},
};

// Returns an entry of the static table, or null for an unknown name. readError relies on the null
// to tell "text" and application elements from conditions.
const ConditionName* findCondition(const std::string& name) {
    for (const auto& c : kConditions) {
        if (name == c.name) return &c;
    }
    return nullptr;
}

// The match is exact and case-sensitive; a missing or unknown type gives StanzaErrorTypeNone.
StanzaErrorType errorTypeOf(const std::string& type) {
    if (type == "cancel") return StanzaErrorTypeCancel;
    if (type == "continue") return StanzaErrorTypeContinue;
    if (type == "modify") return StanzaErrorTypeModify;
    if (type == "auth") return StanzaErrorTypeAuth;
    if (type == "wait") return StanzaErrorTypeWait;
    return StanzaErrorTypeNone;
}

}  // namespace

// Leaves m_classified false, so that a builder can add attributes and children before finalize
// reads them.
Stanza::Stanza(const std::string& name, const std::string& text, const std::string& xmlLang, bool incoming)
    : Tag(name, text, incoming), m_xmlLang(xmlLang) {}

// The base class is initialised before the body can test source, hence the null checks in the
// initialiser list.
Stanza::Stanza(const Tag* source)
    : Tag(source ? source->elementName() : std::string(), source ? source->text() : std::string(), false),
      m_xmlLang(kDefaultLang) {
    if (source) {
        setAttributes(source->attributeList());
        for (const Tag* child : source->childList()) adoptChild(child->deepCopy());
        setCut(source->isCut());
    }
    // Comes after the children are in place, because it reads them. m_errorAppElement then points
    // into this stanza's own copies, so source may be deleted afterwards.
    classify();
}

Stanza::Stanza(Tag& source, TakeChildren) : Tag(source.elementName(), source.text(), false), m_xmlLang(kDefaultLang) {
    setAttributes(source.attributeList());
    // Has to precede classify, which would otherwise see no children and find no texts, extensions
    // or error details.
    takeChildrenOf(source);
    setCut(source.isCut());
    classify();
}

// Extensions go first, then the element part deletes the children.
Stanza::~Stanza() { m_extensions.clear(); }

std::string Stanza::statusText(const std::string& lang) const { return findLangText(m_statuses, lang); }

std::string Stanza::bodyText(const std::string& lang) const { return findLangText(m_bodies, lang); }

std::string Stanza::subjectText(const std::string& lang) const { return findLangText(m_subjects, lang); }

std::string Stanza::errorText(const std::string& lang) const { return findLangText(m_errorTexts, lang); }

// Adds to the extension list and the element only. The values already read by classify are not
// refreshed, and a null extension is ignored.
void Stanza::addExtension(StanzaExtension* extension) {
    if (!extension) return;
    m_extensions.emplace_back(extension);
    adoptChild(extension->tag());
}

// A stanza is classified once: finalizing a copied stanza again would offer
// the same children to the factory twice.
void Stanza::finalize() {
    if (!m_classified) classify();
}

// An element with another name than the three below keeps kind none and an undefined subtype, but
// its addresses, id, language and error are still read.
void Stanza::classify() {
    m_classified = true;
    m_from.setJid(attributeValue("from"));
    m_to.setJid(attributeValue("to"));
    m_id = attributeValue("id");

    const std::string& name = elementName();
    if (name == "iq")
        classifyIq();
    else if (name == "message")
        classifyMessage();
    else if (name == "presence")
        classifyPresence();

    // Replaces the language given to the constructor: after classification xmlLang() is what the
    // attribute says, empty when there is none.
    m_xmlLang = attributeValue("xml:lang");
    // One reader serves iq, message and presence alike, since it depends only on the type
    // attribute and the "error" child.
    if (attributeValue("type") == "error") readError();
}

// A type outside the four leaves the subtype undefined; there is no fallback as there is for
// messages.
void Stanza::classifyIq() {
    setStanzaKind(StanzaKindIq);
    const std::string type = attributeValue("type");
    if (type == "get")
        m_subtype = SubtypeIqGet;
    else if (type == "set")
        m_subtype = SubtypeIqSet;
    else if (type == "result")
        m_subtype = SubtypeIqResult;
    else if (type == "error")
        m_subtype = SubtypeIqError;
    // The namespace comes from a child that carries an xmlns attribute. For a "query" child in
    // jabber:iq:version, xmlns() returns "jabber:iq:version"; with no such child it stays empty.
    if (const Tag* payload = childByAttribute("xmlns")) m_xmlns = payload->attributeValue("xmlns");
    // No child is held back here, so the "error" child of a failed iq is offered to the factory as
    // well as read by readError.
    for (const Tag* child : childList()) offerToFactory(child);
}

// A missing or unknown type counts as normal, so a message does not end up with an undefined
// subtype.
void Stanza::classifyMessage() {
    setStanzaKind(StanzaKindMessage);
    const std::string type = attributeValue("type");
    if (type == "chat")
        m_subtype = SubtypeMessageChat;
    else if (type == "error")
        m_subtype = SubtypeMessageError;
    else if (type == "headline")
        m_subtype = SubtypeMessageHeadline;
    else if (type == "groupchat")
        m_subtype = SubtypeMessageGroupchat;
    else
        m_subtype = SubtypeMessageNormal;
    // Body, subject and thread are consumed here and do not reach the factory. If "thread" occurs
    // twice, the later one wins.
    for (const Tag* child : childList()) {
        const std::string& childName = child->elementName();
        if (childName == "body")
            addLangText(m_bodies, child);
        else if (childName == "subject")
            addLangText(m_subjects, child);
        else if (childName == "thread")
            m_thread = child->text();
        else
            offerToFactory(child);
    }
}

// The four subscription types change the kind as well as the subtype. An unknown type stays a
// presence with an undefined subtype.
void Stanza::classifyPresence() {
    const std::string type = attributeValue("type");
    StanzaKind kind = StanzaKindPresence;
    if (type == "subscribe") {
        kind = StanzaKindSubscription;
        m_subtype = SubtypeS10nSubscribe;
    } else if (type == "subscribed") {
        kind = StanzaKindSubscription;
        m_subtype = SubtypeS10nSubscribed;
    } else if (type == "unsubscribe") {
        kind = StanzaKindSubscription;
        m_subtype = SubtypeS10nUnsubscribe;
    } else if (type == "unsubscribed") {
        kind = StanzaKindSubscription;
        m_subtype = SubtypeS10nUnsubscribed;
    } else if (type == "unavailable") {
        m_subtype = SubtypePresenceUnavailable;
    } else if (type == "probe") {
        m_subtype = SubtypePresenceProbe;
    } else if (type == "error") {
        m_subtype = SubtypePresenceError;
    } else if (type.empty()) {
        // An empty type value counts as no type: attributes read as empty when absent.
        m_subtype = SubtypePresenceAvailable;
    }
    setStanzaKind(kind);
    // Skipped for subscriptions, whose show and priority therefore keep PresenceNone and
    // kNoPriority.
    if (kind == StanzaKindPresence) readPresenceValues();
    for (const Tag* child : childList()) {
        if (child->elementName() == "status")
            addLangText(m_statuses, child);
        else
            offerToFactory(child);
    }
}

// A recognised "show" child takes precedence over the type: with no type and "away" the result is
// PresenceAway, with no type and no "show" it is PresenceAvailable. A probe or error without a
// recognised "show" stays PresenceNone.
void Stanza::readPresenceValues() {
    const std::string type = attributeValue("type");
    if (type.empty()) m_show = PresenceAvailable;
    if (hasChildWithText("show", "chat"))
        m_show = PresenceChat;
    else if (hasChildWithText("show", "away"))
        m_show = PresenceAway;
    else if (hasChildWithText("show", "dnd"))
        m_show = PresenceDnd;
    else if (hasChildWithText("show", "xa"))
        m_show = PresenceXa;
    else if (type == "unavailable")
        m_show = PresenceUnavailable;

    // Without the child m_priority remains -300, which lies outside the -128 to 127 that XMPP
    // allows.
    if (const Tag* priority = childNamed("priority")) m_priority = leadingNumber(priority->text());
}

// Without an "error" child the type, condition and texts keep their initial values, even though
// the stanza's type is "error".
void Stanza::readError() {
    const Tag* error = childNamed("error");
    if (!error) return;
    m_errorType = errorTypeOf(error->attributeValue("type"));
    for (const Tag* child : error->childList()) {
        const std::string& childName = child->elementName();
        if (const ConditionName* condition = findCondition(childName)) {
            // The name alone is not enough. A condition name in another namespace is dropped: it
            // sets no condition and does not become the application element either. Of several
            // valid conditions the last one counts.
            if (child->hasAttributeValue("xmlns", NS_XMPP_STANZAS)) m_errorCondition = condition->condition;
        } else if (childName == "text") {
            addLangText(m_errorTexts, child);
        } else {
            // A plain pointer into the tree, valid only as long as that child exists; a later
            // unknown child replaces an earlier one.
            m_errorAppElement = child;
        }
    }
}

// When the factory returns null the child is simply left in the tree. Otherwise the list takes
// ownership of the new extension, while the child still belongs to the element.
void Stanza::offerToFactory(const Tag* child) {
    if (StanzaExtension* extension = StanzaExtensionFactory::create(child)) m_extensions.emplace_back(extension);
}

// One text is kept per language. Two bodies with xml:lang "en" leave only the second, while one
// with "en" and one without the attribute are stored under "en" and "default".
void Stanza::addLangText(LangMap& map, const Tag* child) {
    std::string lang = child->attributeValue("xml:lang");
    if (lang.empty()) lang = kDefaultLang;
    map[lang] = child->text();
}

// Uses find, since indexing would insert a key and cannot be done on a const map. A language that
// is absent and one with an empty text both give an empty string.
std::string Stanza::findLangText(const LangMap& map, const std::string& lang) {
    const auto it = map.find(lang);
    return it == map.end() ? std::string() : it->second;
}

Stanza* Stanza::buildIq(const JID& to, const std::string& id, StanzaSubtype subtype, const std::string& xmlns,
                        Tag* child) {
    Stanza* iq = new Stanza("iq");
    switch (subtype) {
    case SubtypeIqSet: iq->setAttribute("type", "set"); break;
    case SubtypeIqResult: iq->setAttribute("type", "result"); break;
    case SubtypeIqError: iq->setAttribute("type", "error"); break;
    // SubtypeIqGet ends here, and so does a subtype that is not for an iq.
    default: iq->setAttribute("type", "get"); break;
    }
    if (!xmlns.empty()) {
        // The constructor attaches "query" to the iq, and child goes beneath it, so deleting the
        // iq frees both.
        Tag* query = new Tag(iq, "query", "xmlns", xmlns);
        query->adoptChild(child);
    }
    iq->setAttribute("to", to.full());
    iq->setAttribute("id", id);
    // Must stay last: "to", "id" or a payload added after it would be in the element but not in
    // to(), id() or xmlns().
    iq->finalize();
    return iq;
}

Stanza* Stanza::buildPresence(const JID& to, const std::string& status, PresenceShow show, const std::string& xmlLang) {
    Stanza* presence = new Stanza("presence");
    switch (show) {
    case PresenceChat: new Tag(presence, "show", "chat"); break;
    case PresenceAway: new Tag(presence, "show", "away"); break;
    case PresenceDnd: new Tag(presence, "show", "dnd"); break;
    case PresenceXa: new Tag(presence, "show", "xa"); break;
    // Being unavailable is expressed by the type attribute, not by a "show" child.
    case PresenceUnavailable: presence->setAttribute("type", "unavailable"); break;
    // PresenceAvailable and PresenceNone write nothing. Having neither type nor "show" means
    // available, so show() returns PresenceAvailable for both.
    default: break;
    }
    // A presence without a target server carries no "to" at all, which in XMPP makes it a
    // broadcast to the sender's contacts.
    if (to.hasServer()) presence->setAttribute("to", to.full());
    addLangChild(presence, "status", status, xmlLang);
    presence->finalize();
    return presence;
}

Stanza* Stanza::buildMessage(const JID& to, const std::string& body, StanzaSubtype subtype, const std::string& subject,
                             const std::string& thread, const std::string& xmlLang) {
    Stanza* message = new Stanza("message");
    switch (subtype) {
    case SubtypeMessageError: message->setAttribute("type", "error"); break;
    case SubtypeMessageGroupchat: message->setAttribute("type", "groupchat"); break;
    case SubtypeMessageHeadline: message->setAttribute("type", "headline"); break;
    case SubtypeMessageNormal: message->setAttribute("type", "normal"); break;
    // Other subtypes are sent as chat. This differs from reading, where a message without a type
    // is taken as normal, which is why normal is written out above.
    default: message->setAttribute("type", "chat"); break;
    }
    message->setAttribute("to", to.full());
    addLangChild(message, "body", body, xmlLang);
    addLangChild(message, "subject", subject, xmlLang);
    // An empty thread or text adds no child, so a message with an empty body has no "body"
    // element.
    if (!thread.empty()) new Tag(message, "thread", thread);
    message->finalize();
    return message;
}

Stanza* Stanza::buildSubscription(const JID& to, const std::string& status, StanzaSubtype subtype,
                                  const std::string& xmlLang) {
    Stanza* presence = new Stanza("presence");
    switch (subtype) {
    case SubtypeS10nSubscribed: presence->setAttribute("type", "subscribed"); break;
    case SubtypeS10nUnsubscribe: presence->setAttribute("type", "unsubscribe"); break;
    case SubtypeS10nUnsubscribed: presence->setAttribute("type", "unsubscribed"); break;
    // SubtypeS10nSubscribe and subtypes that are not for subscriptions both become "subscribe", so
    // the result has kind subscription whatever is passed.
    default: presence->setAttribute("type", "subscribe"); break;
    }
    presence->setAttribute("to", to.full());
    addLangChild(presence, "status", status, xmlLang);
    presence->finalize();
    return presence;
}

}  // namespace xmpp
