// The earlier handlers' JID parsing: any text parses, and the formed texts
// agree with the parts and with the class checks and toolbase helpers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "core/bridge/xmpptoolbase.h"
#include "core/legacy/kxxmppjid.h"

// Expected values are derived from the parsed parts themselves, and a mismatch aborts so that the
// fuzzer records the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const KXXmppJID jid = KXXmppJID::jidWithString(text);
    const auto user = jid.user();
    const auto bare = jid.bare();
    const auto full = jid.full();
    const auto resource = jid.resource();
    if (bare.has_value() != user.has_value() || full.has_value() != user.has_value()) std::abort();
    // Dereferencing bare is sound here because the check above ties both bare and full to user.
    // Without a resource, full must end in "/" plus defaultResource().
    if (full && *full != *bare + "/" + resource.value_or(KXXmppJID::defaultResource())) std::abort();
    if (!jid.server() || jid.server()->empty()) std::abort();
    // Empty text is exempt, so this check demands nothing of checkBare there.
    if (!text.empty() && KXXmppJID::checkBare(text) != bare) std::abort();
    if (user && user->find('#') != std::string::npos) std::abort();  // the account form has no "#"
    const KXXmppJID copy = jid;
    if (copy.full() != full) std::abort();

    XmppToolbase base;
    // bareOf returns a plain string, so a missing bare form must come out as empty.
    if (base.bareOf(text) != bare.value_or(std::string())) std::abort();
    (void)base.fullOf(text);
    (void)base.userOf(text);
    (void)base.serverOf(text);
    (void)base.resourceOf(text);
    (void)base.bareUserOf(text);
    (void)base.completeJid(text);
    (void)base.resetJid(text, "u", "@s", "r");
    // Five bytes split into two and three; a single byte leaves the first piece empty.
    const std::size_t half = text.size() / 2;
    (void)base.textBefore(text.substr(0, half), text.substr(half));
    (void)base.textAfter(text.substr(0, half), text.substr(half));
    return 0;
}
