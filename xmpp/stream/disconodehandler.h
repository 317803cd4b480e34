#pragma once

#include <list>
#include <map>
#include <string>

namespace xmpp {

// One entry of a disco#items answer.
struct DiscoNodeItem {
    std::string node;
    std::string jid;  // empty: the responder's own JID is listed
    std::string name;
};

using DiscoNodeItemList = std::list<DiscoNodeItem>;
using StringList = std::list<std::string>;
using StringMap = std::map<std::string, std::string>;

// Answers discovery for one or more named nodes.
class DiscoNodeHandler {
public:
    virtual ~DiscoNodeHandler() = default;

    virtual StringList nodeFeatures(const std::string& node) = 0;
    // Category -> type; may set name, which is shared by all handlers of one reply.
    virtual StringMap nodeIdentities(const std::string& node, std::string& name) = 0;
    virtual DiscoNodeItemList nodeItems(const std::string& node) = 0;
};

}  // namespace xmpp
