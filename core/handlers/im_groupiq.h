#pragma once
// The group-service handler, made once per process: the group requests, the
// cached groups (kept by the toolkit) and the service's answers. This is the
// shell the proxy drives; the group layer fills in the answers and the
// requests beyond the list query.
#include <memory>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class GroupMember;
class GroupNode;

class im_groupiq : public xmpp::IqHandler {
public:
    static constexpr const char* kNamespace = "netvela:im:group";

    im_groupiq();
    ~im_groupiq() override;
    im_groupiq(const im_groupiq&) = delete;
    im_groupiq& operator=(const im_groupiq&) = delete;

    void requestGroupList();
    void requestGroupConfig(const std::string& groupId);
    void exitGroup(const std::string& groupId);
    std::shared_ptr<GroupNode> answerInvitation(const std::string& groupId, const std::string& groupName,
                                                const std::string& inviterJid, const std::string& inviterNick,
                                                bool accept);
    void createGroup(const std::vector<std::string>& invitees, const std::string& groupName);
    void dropGroup(const std::string& groupId);
    void inviteMember(const std::string& groupId, const std::string& invitee);
    void removeMember(const std::string& groupId, const std::string& member);
    void modifyGroup(const std::string& groupId, const std::string& setting1, const std::string& setting2);
    void modifyMember(const std::string& groupId, const std::string& member, const std::string& text1,
                      const std::string& text2, const std::string& text3);

    std::shared_ptr<GroupNode> findGroup(const std::string& groupId) const;
    // Adds a member with the role "member" to the cached group; null when the
    // group is not cached.
    std::shared_ptr<GroupMember> addMember(const std::string& groupId, const std::string& jid, const std::string& nick);
    void removeGroup(const std::string& groupId);
    void searchGroups(const std::string& query, std::vector<std::shared_ptr<GroupNode>>& results,
                      bool digitsOnly) const;

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;
};
