#pragma once
// The toolkit's polymorphic base, with stateless helpers over JID texts for
// the earlier handlers: the parts of a JID text as KXXmppJID reads them
// (account "@" carried as "#"), full JID texts composed from parts, a user
// name completed with the service domain, and a text cut at a separator.
// Any thread may call them; each call works on its own KXXmppJID.
// Empty texts stand for absent parts both ways.
#include <string>

class KXXmppJID;

class XmppToolbase {
public:
    XmppToolbase() = default;
    virtual ~XmppToolbase();
    XmppToolbase(const XmppToolbase&) = delete;
    XmppToolbase& operator=(const XmppToolbase&) = delete;

    // A new value holding the parts of the text (none for the empty text).
    static KXXmppJID parseJid(const std::string& text);

    // Part readers: the empty text for the empty text.
    std::string userOf(const std::string& jid) const;      // mail form ("@")
    std::string serverOf(const std::string& jid) const;    // with its "@"; "@" + domain by default
    std::string resourceOf(const std::string& jid) const;  // empty when none
    std::string bareOf(const std::string& jid) const;      // JID form ("#")
    std::string fullOf(const std::string& jid) const;      // resource "vudaz2008" by default
    std::string bareUserOf(const std::string& jid) const;  // JID form ("#")

    // Full JID texts from parts taken as given (an empty part is set and
    // empty); missing trailing parts take the defaults.
    std::string makeFullJid(const std::string& user) const;
    std::string makeFullJid(const std::string& user, const std::string& server) const;
    std::string makeFullJid(const std::string& user, const std::string& server, const std::string& resource) const;

    // The full text of the JID with the named parts replaced.
    std::string resetJid(const std::string& jid, const std::string& user) const;
    std::string resetJid(const std::string& jid, const std::string& user, const std::string& server) const;
    std::string resetJid(const std::string& jid, const std::string& user, const std::string& server,
                         const std::string& resource) const;

    // A text without "@" gets "@" and the service domain; others are kept.
    std::string completeJid(const std::string& text) const;

    // The text before / after the first occurrence of the separator; the
    // whole text when the separator is empty or does not occur.
    std::string textBefore(const std::string& text, const std::string& separator) const;
    std::string textAfter(const std::string& text, const std::string& separator) const;
};
