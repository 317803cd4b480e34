// Parses arbitrary text as a JID, fresh and into a JID that already holds
// parts, and checks that bare and full always agree with the parts.
#include "xmpp/xml/jid.h"
#include "xmpp/xml/servicedomain.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

void check(bool condition) {
    if (!condition) std::abort();
}

void checkConsistent(const xmpp::JID& j) {
    const std::string bare = j.username().empty() ? j.server() : j.username() + "@" + j.server();
    check(j.bare() == bare);
    check(j.full() == (j.resource().empty() ? bare : bare + "/" + j.resource()));
    check(j.hasServer() == !j.server().empty());
}

void checkParsed(const xmpp::JID& j, const std::string& text) {
    checkConsistent(j);
    if (text.empty()) {
        check(j.full().empty() && j.serverRaw().empty() && !j.hasServer());
        return;
    }
    // A non-empty text always yields a server: the given one or the default.
    check(j.server() == (j.serverRaw().empty() ? xmpp::SERVICE_DOMAIN : j.serverRaw()));
    const size_t slash = text.find('/');
    if (slash != std::string::npos) check(j.resource() == text.substr(slash + 1));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    // The first NUL, if any, splits the input into two texts parsed in turn.
    const size_t split = input.find('\0');
    const std::string first = input.substr(0, split);
    const std::string second = split == std::string::npos ? input : input.substr(split + 1);

    xmpp::JID fresh(first);
    checkParsed(fresh, first);

    xmpp::JID reused(first);
    reused.setJid(second);
    checkParsed(reused, second);
    reused.setJid(second);
    checkParsed(reused, second);

    // A JID parsed from its own full text reads back the same full text when
    // it has a resource and a server of its own.
    if (!fresh.resource().empty() && !fresh.serverRaw().empty() && !fresh.username().empty() &&
        fresh.username().find('@') == std::string::npos && fresh.username().find('/') == std::string::npos &&
        fresh.serverRaw().find('/') == std::string::npos) {
        const xmpp::JID again(fresh.full());
        check(again.full() == fresh.full());
    }

    reused.setResource(first);
    reused.setServer(second);
    reused.setUsername(first);
    checkConsistent(reused);
    check(reused == reused);
    return 0;
}
