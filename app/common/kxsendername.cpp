#include "app/common/kxsendername.h"

#include <string_view>

#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "core/bridge/globalconfig.h"
#include "core/model/basenode.h"
#include "platform/utf8.h"

std::optional<std::string> kxContactName(const std::shared_ptr<BaseNode>& node) {
    // The roster gives every node it makes a subscription; a stranger's card
    // makes a node without one.
    if (!node || !node->subscription()) return std::nullopt;
    std::optional<std::string> name = node->showname();
    if (!name || name->empty()) return std::nullopt;
    return kxVisibleBidi(std::move(*name));
}

std::string kxStrangerName(const std::string& writtenName, const std::string& senderJid) {
    const std::string account = kxVisibleBidi(GlobalConfig::jidToUser(senderJid));
    // A name is a line of a row or a banner: a written name of megabytes is
    // shown by its front.
    constexpr std::size_t kShownNameBytes = 256;
    const std::string_view front = platform::frontOfUtf8(writtenName, kShownNameBytes);
    std::string written = kxVisibleBidi(std::string(front));
    if (front.size() < writtenName.size()) written += "…";
    if (written.empty() || written == account) return account;
    return KXFormat::format(kxText("stranger name %@ %@"), {written, account});
}
