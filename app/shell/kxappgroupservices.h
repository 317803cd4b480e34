#pragma once
// What the application delegate's event router (KXAppEventRouter) asks of
// the core about groups, discussions and contacts while it handles their
// events: the cached nodes, and the
// answer to an invitation. proxyServices() goes through the core's proxy;
// tests bring their own. Main thread.
#include <memory>
#include <string>

class BaseNode;
class DiscussNode;
class GroupNode;

class KXAppGroupServices {
public:
    virtual ~KXAppGroupServices() = default;
    // Null when the group or contact is not cached.
    virtual std::shared_ptr<GroupNode> findGroup(const std::string& groupId) = 0;
    virtual std::shared_ptr<BaseNode> findUserNode(const std::string& jid) = 0;
    // Null when the discussion is not cached.
    virtual std::shared_ptr<DiscussNode> findDiscussion(const std::string& discussId) = 0;
    virtual void answerGroupInvitation(const std::string& groupId, const std::string& groupName,
                                       const std::string& inviterJid, const std::string& inviterNick, bool accept) = 0;

    // The process's core proxy.
    static KXAppGroupServices& proxyServices();
};
