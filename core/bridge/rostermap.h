#pragma once
// The user-node map: bare JID text -> contact node. The toolkit keeps one
// behind its lock and hands out copies; the roster cache reads and fills one.
#include <map>
#include <memory>
#include <string>

class BaseNode;

using RosterMap = std::map<std::string, std::shared_ptr<BaseNode>>;
