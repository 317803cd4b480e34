#pragma once

#include "xmpp/xml/jid.h"
#include "xmpp/xml/stanzaextension.h"
#include "xmpp/xml/tag.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xmpp {

// Kept in the element's kind field (Tag::stanzaKind).
enum StanzaKind : int32_t {
    StanzaKindNone = 0,
    StanzaKindIq = 1,
    StanzaKindMessage = 2,
    StanzaKindSubscription = 3,  // a presence whose type is one of the four subscription types
    StanzaKindPresence = 4,
};

// One bit per value so that handler registries can take a set of subtypes as
// one mask (combine with |).
enum StanzaSubtype : int32_t {
    SubtypeUndefined = 0,
    SubtypeIqGet = 0x1,
    SubtypeIqSet = 0x2,
    SubtypeIqResult = 0x4,
    SubtypeIqError = 0x8,
    SubtypePresenceUnavailable = 0x10,
    SubtypePresenceAvailable = 0x20,
    SubtypePresenceProbe = 0x40,
    SubtypePresenceError = 0x80,
    SubtypeS10nSubscribe = 0x100,
    SubtypeS10nSubscribed = 0x200,
    SubtypeS10nUnsubscribe = 0x400,
    SubtypeS10nUnsubscribed = 0x800,
    SubtypeMessageChat = 0x1000,
    SubtypeMessageError = 0x2000,
    SubtypeMessageGroupchat = 0x4000,
    SubtypeMessageHeadline = 0x8000,
    SubtypeMessageNormal = 0x10000,
};

constexpr StanzaSubtype operator|(StanzaSubtype a, StanzaSubtype b) {
    return static_cast<StanzaSubtype>(static_cast<int32_t>(a) | static_cast<int32_t>(b));
}
constexpr StanzaSubtype operator&(StanzaSubtype a, StanzaSubtype b) {
    return static_cast<StanzaSubtype>(static_cast<int32_t>(a) & static_cast<int32_t>(b));
}
constexpr StanzaSubtype& operator|=(StanzaSubtype& a, StanzaSubtype b) { return a = a | b; }
constexpr StanzaSubtype& operator&=(StanzaSubtype& a, StanzaSubtype b) { return a = a & b; }

enum PresenceShow : int32_t {
    PresenceNone = 0,
    PresenceAvailable = 1,
    PresenceChat = 2,
    PresenceAway = 3,
    PresenceDnd = 4,
    PresenceXa = 5,
    PresenceUnavailable = 6,
};

enum StanzaErrorType : int32_t {
    StanzaErrorTypeNone = 0,
    StanzaErrorTypeCancel = 1,
    StanzaErrorTypeContinue = 2,
    StanzaErrorTypeModify = 3,
    StanzaErrorTypeAuth = 4,
    StanzaErrorTypeWait = 5,
};

// By the name of the condition element inside "error". 12 is deliberately
// unused: peers and stored values rely on the numbering as it stands.
enum StanzaErrorCondition : int32_t {
    StanzaErrorNone = 0,
    StanzaErrorBadRequest = 1,
    StanzaErrorConflict = 2,
    StanzaErrorFeatureNotImplemented = 3,
    StanzaErrorForbidden = 4,
    StanzaErrorGone = 5,
    StanzaErrorInternalServerError = 6,
    StanzaErrorItemNotFound = 7,
    StanzaErrorJidMalformed = 8,
    StanzaErrorNotAcceptable = 9,
    StanzaErrorNotAllowed = 10,
    StanzaErrorNotAuthorized = 11,
    StanzaErrorRecipientUnavailable = 13,
    StanzaErrorRedirect = 14,
    StanzaErrorRegistrationRequired = 15,
    StanzaErrorRemoteServerNotFound = 16,
    StanzaErrorRemoteServerTimeout = 17,
    StanzaErrorResourceConstraint = 18,
    StanzaErrorServiceUnavailable = 19,
    StanzaErrorSubscriptionRequired = 20,
    StanzaErrorUndefinedCondition = 21,
    StanzaErrorUnexpectedRequest = 22,
};

// An element of the stream with the values the library and the core read
// from it. All values are read once, when the stanza is classified (by the
// copying constructor or by finalize); later element changes do not alter them.
class Stanza : public Tag {
public:
    using LangMap = std::map<std::string, std::string>;
    using ExtensionList = std::vector<std::unique_ptr<StanzaExtension>>;

    static constexpr int32_t kNoPriority = -300;

    // An unclassified element (the builders use it).
    explicit Stanza(const std::string& name, const std::string& text = std::string(),
                    const std::string& xmlLang = "default", bool incoming = false);
    // A deep copy of source (which stays the caller's), classified. A null
    // source gives an empty stanza of kind none.
    explicit Stanza(const Tag* source);
    // The same stanza with the children of source moved in instead of
    // copied: source is left without children.
    struct TakeChildren {};
    Stanza(Tag& source, TakeChildren);
    ~Stanza() override;

    virtual StanzaSubtype subtype() const { return m_subtype; }
    virtual const JID& from() const { return m_from; }
    virtual const JID& to() const { return m_to; }
    virtual const std::string& id() const { return m_id; }
    // The payload namespace of an iq.
    virtual const std::string& xmlns() const { return m_xmlns; }
    virtual PresenceShow show() const { return m_show; }
    // kNoPriority when the presence carried none.
    virtual int32_t priority() const { return m_priority; }
    // Texts by language key: the carrying child's xml:lang, or "default".
    // No fallback from one key to another.
    virtual std::string statusText(const std::string& lang = "default") const;
    virtual std::string bodyText(const std::string& lang = "default") const;
    virtual std::string subjectText(const std::string& lang = "default") const;
    virtual std::string errorText(const std::string& lang = "default") const;
    virtual StanzaErrorCondition errorCondition() const { return m_errorCondition; }
    virtual const std::string& thread() const { return m_thread; }

    StanzaKind kind() const { return static_cast<StanzaKind>(stanzaKind()); }
    StanzaErrorType errorType() const { return m_errorType; }
    // A child of "error" that is neither a condition nor "text"; owned by the tree.
    const Tag* errorAppElement() const { return m_errorAppElement; }
    const std::string& xmlLang() const { return m_xmlLang; }
    const ExtensionList& extensions() const { return m_extensions; }

    // Sets the stored thread only; the element is not changed.
    void setThread(const std::string& thread) { m_thread = thread; }
    // Takes ownership of the extension and adopts the element it writes.
    void addExtension(StanzaExtension* extension);
    // Classifies a stanza that a builder has just filled; does nothing on a
    // stanza that is already classified.
    void finalize();

    // Builders: each returns a new, classified stanza owned by the caller.
    // With an empty xmlns no "query" is made and child stays the caller's;
    // otherwise the stanza owns child.
    static Stanza* buildIq(const JID& to, const std::string& id, StanzaSubtype subtype, const std::string& xmlns,
                           Tag* child = nullptr);
    static Stanza* buildPresence(const JID& to, const std::string& status, PresenceShow show,
                                 const std::string& xmlLang = std::string());
    static Stanza* buildMessage(const JID& to, const std::string& body, StanzaSubtype subtype,
                                const std::string& subject = std::string(), const std::string& thread = std::string(),
                                const std::string& xmlLang = std::string());
    static Stanza* buildSubscription(const JID& to, const std::string& status, StanzaSubtype subtype,
                                     const std::string& xmlLang = std::string());

private:
    void classify();
    void classifyIq();
    void classifyMessage();
    void classifyPresence();
    void readPresenceValues();
    void readError();
    void offerToFactory(const Tag* child);
    static void addLangText(LangMap& map, const Tag* child);
    static std::string findLangText(const LangMap& map, const std::string& lang);

    ExtensionList m_extensions;
    StanzaSubtype m_subtype = SubtypeUndefined;
    PresenceShow m_show = PresenceNone;
    StanzaErrorCondition m_errorCondition = StanzaErrorNone;
    StanzaErrorType m_errorType = StanzaErrorTypeNone;
    const Tag* m_errorAppElement = nullptr;
    LangMap m_errorTexts;
    LangMap m_bodies;
    LangMap m_subjects;
    LangMap m_statuses;
    JID m_from;
    JID m_to;
    std::string m_xmlns;
    std::string m_id;
    std::string m_thread;
    std::string m_xmlLang;
    int32_t m_priority = kNoPriority;
    bool m_classified = false;
};

}  // namespace xmpp
