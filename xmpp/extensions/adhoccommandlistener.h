#pragma once

#include <string>

namespace xmpp {

class JID;
class Tag;

// Runs one offered command. The command element lives only for the call;
// the listener builds and sends the reply itself.
class AdhocCommandListener {
public:
    virtual ~AdhocCommandListener() = default;

    virtual void onCommand(const std::string& node, const Tag* command, const JID& from, const std::string& id) = 0;
};

}  // namespace xmpp
