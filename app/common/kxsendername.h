#pragma once
// The name a received line is shown under. A colleague among the contacts
// (the organisation's roster) is shown under the roster's name, whatever
// name the line carries; a sender who is not among them is shown under the
// name the line carries, marked with the account it came from, so that it is
// never taken for a colleague's. Every name comes back with its directional
// formatting characters made visible (kxbiditext.h).
#include <memory>
#include <optional>
#include <string>

class BaseNode;

// The roster's name of a contact node; none for a node the roster did not
// make (one made for a stranger's card) or one without a name.
std::optional<std::string> kxContactName(const std::shared_ptr<BaseNode>& node);

// A stranger's line: the written name beside the sender's account, or the
// account alone when the line names none (or names only the account).
std::string kxStrangerName(const std::string& writtenName, const std::string& senderJid);
