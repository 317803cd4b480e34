#pragma once
// The core's model objects as the peer writes them: every field a test may
// look at, absent texts as null (absent and empty differ in the core), a
// null object as null.
#include <memory>

#include "testing/corepeer/peerjson.h"

class BaseNode;
class ChatMessage;
class DiscussMember;
class DiscussNode;
class FileMessageObject;
class GroupMember;
class GroupNode;
class SAASAppNode;

namespace corepeer {

// A contact leaf or a group node of the directory; with `withChildren` a
// group node carries its subtree as "children" (a node met again on its own
// path is left out, so a malformed tree still ends).
Json nodeJson(const std::shared_ptr<BaseNode>& node, bool withChildren = false);
Json chatMessageJson(const std::shared_ptr<ChatMessage>& message);
Json fileObjectJson(const std::shared_ptr<FileMessageObject>& file);
Json groupJson(const std::shared_ptr<GroupNode>& group);
Json groupMemberJson(const std::shared_ptr<GroupMember>& member);
Json discussJson(const std::shared_ptr<DiscussNode>& discuss);
Json discussMemberJson(const std::shared_ptr<DiscussMember>& member);
Json appJson(const std::shared_ptr<SAASAppNode>& app);

}  // namespace corepeer
