// The names, links and file names a sender chose, shown with their
// reordering characters made visible: never reads past the text, leaves no
// such character, changes nothing else (the shown text with each mark put
// back is the text), shows the same the second time, and the UTF-8 and the
// UTF-16 forms agree on valid text. A written name made one line
// (kxOneLineName) holds no line break, no two blanks in a row and none at
// its ends, stays within its bound, and the name marked as a stranger's
// comes apart again into that line and the sender's account.
//
// Input: any bytes, taken as the UTF-8 text.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/common/kxbiditext.h"
#include "app/common/kxsendername.h"
#include "core/bridge/globalconfig.h"

namespace {

// Each "[U+XXXX]" of a control put back as its UTF-8 sequence.
std::string kxFuzzMarksBack(const std::string& shown, const std::string& original) {
    std::string back;
    std::size_t at = 0;
    while (at < shown.size()) {
        if (shown.compare(at, 3, "[U+") == 0 && at + 8 <= shown.size() && shown[at + 7] == ']') {
            const unsigned long c = std::strtoul(shown.substr(at + 3, 4).c_str(), nullptr, 16);
            const std::string utf8 = QString(QChar(char16_t(c))).toStdString();
            // A literal "[U+..]" the sender wrote stays as it is.
            if (kxHasBidiControl(utf8) && original.compare(back.size(), utf8.size(), utf8) == 0) {
                back += utf8;
                at += 8;
                continue;
            }
        }
        back += shown[at++];
    }
    return back;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 100000) return 0;
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = kxVisibleBidi(text);
    if (kxHasBidiControl(shown)) std::abort();
    if (kxVisibleBidi(shown) != shown) std::abort();
    if (kxHasBidiControl(text) == (shown == text)) std::abort();
    if (kxFuzzMarksBack(shown, text) != text) std::abort();

    const std::string line = kxOneLineName(text, 256);
    const std::string ellipsis = "…";
    // Cut (at the bound or a line break) and ended with an ellipsis, unless
    // it is a whole line of its own within the bound: a name may end with an
    // ellipsis the sender wrote.
    const bool whole = line.size() <= 256 && kxOneLineName(line, 256) == line;
    const bool shortened = !whole;
    if (shortened &&
        (line.size() < ellipsis.size() || line.compare(line.size() - ellipsis.size(), ellipsis.size(), ellipsis) != 0))
        std::abort();
    const std::string kept = shortened ? line.substr(0, line.size() - ellipsis.size()) : line;
    if (kept.size() > 256) std::abort();
    if (!line.empty() && (line.front() == ' ' || line.back() == ' ')) std::abort();
    if (line.find("  ") != std::string::npos) std::abort();
    for (const char* blank : {"\n", "\r", "\v", "\f", "\t", "\u0085", "\u00A0", "\u2028", "\u2029", "\u3000"})
        if (line.find(blank) != std::string::npos) std::abort();
    if (kxOneLineName(kept, 256) != kept) std::abort();
    // Marked, the name comes apart into the line and the sender's account.
    const std::string sender = "mallory@host";
    const std::string account = GlobalConfig::jidToUser(sender);
    const std::string written = kxVisibleBidi(line);
    const KXShownName parts = kxShownName(kxStrangerName(text, sender), sender);
    if (parts.marked() != (!written.empty() && written != account)) std::abort();
    if (parts.marked() && (parts.written != written || parts.account != account)) std::abort();

    const QString wide = QString::fromUtf8(text.data(), qsizetype(text.size()));
    const QString wideShown = kxVisibleBidi(wide);
    if (kxHasBidiControl(wideShown)) std::abort();
    if (wide.toStdString() == text && wideShown.toStdString() != shown) std::abort();
    return 0;
}
