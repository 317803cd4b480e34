#pragma once
// The name a received line is shown under. A colleague among the contacts
// (the organisation's roster) is shown under the roster's name, whatever
// name the line carries; a sender who is not among them is shown under the
// name the line carries, marked with the account it came from, so that it is
// never taken for a colleague's. Every name comes back with its directional
// formatting characters made visible (kxbiditext.h).
//
// A stranger's name is "<written name> <mark>", the mark being "(<account>,
// not in your contacts)". The written name is made one line first
// (kxOneLineName): padding it with blanks or line breaks no longer pushes
// the mark out of a row or a header. A view that shortens names takes the
// name apart again (kxShownName) and shortens only the written part; a line
// whose end a view elides and this client does not lay out (a banner's
// title, a group row's last line) puts the mark first (kxMarkFirst).
#include <memory>
#include <optional>
#include <string>
#include <string_view>

class BaseNode;

// The roster's name of a contact node; none for a node the roster did not
// make (one made for a stranger's card) or one without a name.
std::optional<std::string> kxContactName(const std::shared_ptr<BaseNode>& node);

// A written name as one line: cut at its first line or paragraph break
// (LF, VT, FF, CR, NEL, U+2028, U+2029 and the separators U+001C-U+001E)
// after the first character that is not white space,
// every run of white space (Unicode's White_Space: tabs, U+00A0, U+1680,
// U+2000-U+200A, U+202F, U+205F, the ideographic space U+3000, ...) folded
// into one space and none left at either end; at most `maxBytes` of it,
// whole characters. "…" follows a name of which something other than white
// space was left out. An ill-formed byte is kept as it is.
std::string kxOneLineName(std::string_view written, std::size_t maxBytes);

// The mark after a stranger's written name, for the account as shown:
// "(mallory, not in your contacts)".
std::string kxStrangerMark(const std::string& shownAccount);

// A stranger's line: the written name (one line, at most 256 bytes before
// its direction controls are made visible) with the mark of the sender's
// account after it, or the account alone when the line names none (or names
// only the account).
std::string kxStrangerName(const std::string& writtenName, const std::string& senderJid);

// A shown name taken apart: for a name kxStrangerName made for `senderJid`,
// the written part and the account of the mark after it; for any other name
// (a contact's, a member's, an account alone) all of it is `written` and
// there is no mark.
struct KXShownName {
    std::string written;
    std::string account;  // the mark's account; empty: no mark
    bool marked() const { return !account.empty(); }
    std::string mark() const { return marked() ? kxStrangerMark(account) : std::string(); }
};
KXShownName kxShownName(const std::string& name, const std::string& senderJid);

// The name for a line a view shortens at its end: the mark first, then the
// written part ("(mallory, not in your contacts) 王总"); an unmarked name as
// it is.
std::string kxMarkFirst(const KXShownName& name);
