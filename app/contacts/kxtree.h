#pragma once
// Files people under the group texts of their contacts: texts that begin
// with the directory's root word form a tree of departments under
// rootNode(), any other text is a group of its own under rootUnionNode().
// Each node keeps the people filed directly under it and counts those filed
// under it or below it. The tree only grows.
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxnode.h"
#include "platform/value.h"

class KXTree {
public:
    // The root word of directory paths; the parts of a path are separated
    // by "::".
    static constexpr const char* kDirectoryRootWord = "Enterprise Address List(Reserve)";

    KXTree();

    KXNode* rootNode() const { return m_rootNode.get(); }
    KXNode* rootUnionNode() const { return m_rootUnionNode.get(); }

    // Files `jid` under every text of `groups`, in order, and returns a new
    // empty dictionary (the work is the tree).
    platform::Dictionary OrganizationDictionaryWithGroups(const std::vector<std::string>& groups,
                                                          const std::string& JID);

private:
    void fileUnderPath(const std::string& path, const std::string& jid);
    void fileUnderUnion(const std::string& group, const std::string& jid);

    std::unique_ptr<KXNode> m_rootNode;
    std::unique_ptr<KXNode> m_rootUnionNode;
};
