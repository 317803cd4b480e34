#pragma once
// The discussion handler, made once per process: the discussion requests,
// the cached discussions (kept by the toolkit) and the service's answers.
// This is the shell the proxy drives; the discussion layer fills in the
// answers and the requests beyond the list query.
#include <memory>
#include <string>
#include <vector>

#include "xmpp/stream/iqhandler.h"

class DiscussNode;

class im_discuss : public xmpp::IqHandler {
public:
    im_discuss();
    ~im_discuss() override;
    im_discuss(const im_discuss&) = delete;
    im_discuss& operator=(const im_discuss&) = delete;

    void requestDiscussList();
    void requestDiscussDetail(const std::string& discussId);
    void requestDiscussQuit(const std::string& discussId);
    void requestDiscussTopic(const std::string& discussId, const std::string& topic);
    void requestDiscussRecvflag(const std::string& discussId, const std::string& flag);
    void requestDiscussInvite(const std::string& discussId, const std::vector<std::string>& users, bool newDiscussion);

    std::shared_ptr<DiscussNode> findDiscussion(const std::string& discussId) const;
    void searchDiscussions(const std::string& query, std::vector<std::shared_ptr<DiscussNode>>& results,
                           bool digitsOnly) const;

    bool onIq(xmpp::Stanza* stanza) override;
    bool onIqReply(xmpp::Stanza* stanza, int context) override;
};
