#pragma once
// The earlier handlers' JID value: user (account form, may hold "@"),
// server (keeps its leading "@"; may be a plain domain) and resource.
// Inside JID texts the account's "@" is written "#": the user is kept with
// "@" and written with "#" whenever a JID text is formed, and a parsed
// user gets its "#" back as "@".
//
// Absent and empty parts differ (std::optional). Each part is read and
// written under the object's own lock and read out as a copy, so a value
// shared between threads is never torn; bare() and full() read all three
// parts in one step.
#include <mutex>
#include <optional>
#include <string>

class KXXmppJID {
public:
    using Text = std::optional<std::string>;

    // The server text used when none is stored: "@" and the service domain.
    static const std::string& defaultServer();
    // The resource of full() when none is stored.
    static const std::string& defaultResource();

    KXXmppJID() = default;  // every part absent
    KXXmppJID(const KXXmppJID& other);
    KXXmppJID& operator=(const KXXmppJID& other);
    ~KXXmppJID() = default;

    // Makers. The parts are stored exactly as given (no "#"/"@" change).
    static KXXmppJID jidWithUser(Text user);               // default server and resource
    static KXXmppJID jidWithUser(Text user, Text server);  // default resource
    static KXXmppJID jidWithUser(Text user, Text server, Text resource);
    static KXXmppJID jidWithString(const Text& text);  // parsed by resetString

    // Setters: the named parts only, stored as given.
    void resetUser(Text user);
    void resetUser(Text user, Text server);
    void resetUser(Text user, Text server, Text resource);
    // Clears every part, then parses the text. A text whose first "/" comes
    // before its first "@" ("a/b@c") is read as user and resource: the "@"
    // belongs to the resource, the server stays absent.
    void resetString(const Text& text);

    Text user() const;      // as stored
    Text server() const;    // as stored, or defaultServer() when absent (never absent)
    Text resource() const;  // as stored; absent when none
    Text bareUser() const;  // the user with every "@" as "#"; absent without a user
    // Node form of the user, "@" unless the server text holds one, the
    // server text; absent without a user.
    Text bare() const;
    // bare(), "/" and the resource (defaultResource() when absent).
    Text full() const;

    // Each: absent for an absent or empty text, else the reader's value of
    // the parsed text.
    static Text checkUser(const Text& text);
    static Text checkBare(const Text& text);
    static Text checkFull(const Text& text);
    static Text checkServer(const Text& text);
    static Text checkResource(const Text& text);
    static Text checkBareUser(const Text& text);

    // When the text holds "@" + domain and the part before its first
    // occurrence holds "@", every occurrence of that part in the text is
    // written with "#" for "@"; any other text is answered unchanged.
    Text checkJidStr(const Text& text) const;

private:
    struct Parts {
        Text user;
        Text server;
        Text resource;
    };
    Parts parts() const;
    static Text bareOf(const Text& user, const Text& server);

    mutable std::mutex m_mutex;
    Text m_user;
    Text m_server;
    Text m_resource;
};
