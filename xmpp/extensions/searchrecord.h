#pragma once

#include "xmpp/xml/jid.h"

#include <cstdint>
#include <list>
#include <string>

namespace xmpp {

// The bits of the plain search fields: in a search by values and in a plain
// fields answer.
enum SearchFieldBits : int32_t {
    SearchFieldFirst = 1,
    SearchFieldLast = 2,
    SearchFieldNick = 4,
    SearchFieldEmail = 8,
};

// The values of a plain search, and one entry of a plain result.
struct SearchRecord {
    std::string first;
    std::string last;
    std::string nick;
    std::string email;
    JID jid;
};

using SearchRecordList = std::list<SearchRecord>;

}  // namespace xmpp
