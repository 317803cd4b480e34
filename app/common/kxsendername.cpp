#include "app/common/kxsendername.h"

#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "core/bridge/globalconfig.h"
#include "core/model/basenode.h"
#include "platform/utf8.h"

namespace {

// A name is a line of a row, a header or a banner: a written name of
// megabytes is shown by its front.
constexpr std::size_t kxShownNameBytes = 256;

bool kxNameIsBreak(char32_t c) {
    // The information separators U+001C-U+001E end a paragraph for the
    // bidirectional algorithm, as U+2029 does.
    return (c >= 0x0A && c <= 0x0D) || (c >= 0x1C && c <= 0x1E) || c == 0x85 || c == 0x2028 || c == 0x2029;
}

bool kxNameIsSpace(char32_t c) {
    return c == 0x09 || c == 0x1F || c == 0x20 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
           c == 0x202F || c == 0x205F || c == 0x3000;
}

// The character at `at` and the bytes it takes; an ill-formed byte stands
// for itself, one byte long (never a break or a space).
char32_t kxNameCharacterAt(std::string_view text, std::size_t at, std::size_t& length) {
    char32_t c = 0;
    length = platform::decodeUtf8(text, at, c);
    if (length == 0) {
        length = 1;
        return 0xFFFD;
    }
    return c;
}

}  // namespace

std::optional<std::string> kxContactName(const std::shared_ptr<BaseNode>& node) {
    // The roster gives every node it makes a subscription; a stranger's card
    // makes a node without one.
    if (!node || !node->subscription()) return std::nullopt;
    std::optional<std::string> name = node->showname();
    if (!name || name->empty()) return std::nullopt;
    return kxVisibleBidi(std::move(*name));
}

std::string kxOneLineName(std::string_view written, std::size_t maxBytes) {
    std::string line;
    bool spaceDue = false;  // a run of white space, written as one space before what follows it
    std::size_t at = 0;
    while (at < written.size()) {
        std::size_t length = 0;
        const char32_t c = kxNameCharacterAt(written, at, length);
        // Blank lines before the name are white space before it.
        if (kxNameIsBreak(c) && !line.empty()) break;
        if (kxNameIsSpace(c) || kxNameIsBreak(c)) {
            spaceDue = !line.empty();
            at += length;
            continue;
        }
        if (line.size() + (spaceDue ? 1 : 0) + length > maxBytes) break;
        if (spaceDue) line += ' ';
        spaceDue = false;
        line.append(written.substr(at, length));
        at += length;
    }
    // Only white space and breaks left out: nothing was cut.
    for (; at < written.size();) {
        std::size_t length = 0;
        const char32_t c = kxNameCharacterAt(written, at, length);
        if (!kxNameIsBreak(c) && !kxNameIsSpace(c)) {
            line += "…";
            break;
        }
        at += length;
    }
    return line;
}

std::string kxStrangerMark(const std::string& shownAccount) {
    return KXFormat::format(kxText("stranger mark %@"), {shownAccount});
}

std::string kxStrangerName(const std::string& writtenName, const std::string& senderJid) {
    const std::string account = kxVisibleBidi(GlobalConfig::jidToUser(senderJid));
    const std::string written = kxVisibleBidi(kxOneLineName(writtenName, kxShownNameBytes));
    if (written.empty() || written == account) return account;
    return written + " " + kxStrangerMark(account);
}

KXShownName kxShownName(const std::string& name, const std::string& senderJid) {
    KXShownName shown;
    const std::string account = kxVisibleBidi(GlobalConfig::jidToUser(senderJid));
    const std::string mark = std::string(" ").append(kxStrangerMark(account));
    if (!account.empty() && name.size() > mark.size() &&
        name.compare(name.size() - mark.size(), mark.size(), mark) == 0) {
        shown.written = name.substr(0, name.size() - mark.size());
        shown.account = account;
    } else {
        shown.written = name;
    }
    return shown;
}

std::string kxMarkFirst(const KXShownName& name) {
    return name.marked() ? name.mark() + " " + name.written : name.written;
}
