#pragma once

#include "tests/support/rawxmppstream.h"
#include "tests/support/realserver.h"
#include "tests/support/temphome.h"

#include "xmpp/xml/tag.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

// The servers this program shares between its tests (started on first use,
// stopped after the last test).
namespace realservers {

inline kxtest::RealServer* ejabberd() { return kxtest::RealServer::shared(kxtest::RealServer::Kind::Ejabberd); }

// Only SCRAM: PLAIN and DIGEST-MD5 are refused, and no legacy login.
inline kxtest::RealServer* prosody() { return kxtest::RealServer::shared(kxtest::RealServer::Kind::Prosody); }

// As prosody(), plus legacy login with a plain password.
inline kxtest::RealServer* prosodyWithLegacyAuth() {
    kxtest::RealServer::Options options;
    options.legacyAuth = true;
    return kxtest::RealServer::shared(kxtest::RealServer::Kind::Prosody, options);
}

inline bool contains(const std::vector<std::string>& list, const std::string& item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

// An account of the test's own; it survives a repeated run of the program
// against the same server.
inline bool ensureAccount(kxtest::RealServer& server, const std::string& user) {
    return server.addAccount(user, user + "pw") || !server.password(user).empty();
}

inline std::string xml(const std::unique_ptr<xmpp::Tag>& tag) { return tag ? tag->toXml() : std::string("(nothing)"); }

inline bool isResult(const std::unique_ptr<xmpp::Tag>& tag) {
    return tag && tag->elementName() == "iq" && tag->attributeValue("type") == "result";
}

// The condition element of an error answer (e.g. "not-authorized"), or empty.
inline std::string errorCondition(const std::unique_ptr<xmpp::Tag>& tag) {
    const xmpp::Tag* error = tag ? tag->childNamed("error") : nullptr;
    if (!error || error->childList().empty()) return std::string();
    return error->childList().front()->elementName();
}

}  // namespace realservers

#define ASSERT_SERVER(server) ASSERT_NE((server), nullptr) << "the server did not start; its logs are on stderr"
