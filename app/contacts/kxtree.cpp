/*
 * Routes each group text by its beginning: one that starts with the root word is split and walked
 * down from the first root, creating missing nodes on the way, while any other text is looked up
 * whole under the second root.
 */
#include "app/contacts/kxtree.h"

#include <string_view>

namespace {

// The parts of `text` between the separators "::", in order; a text without
// one is a single part.
std::vector<std::string> kxTreeSplitPath(const std::string& text) {
    static constexpr std::string_view separator = "::";
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (std::size_t at = text.find(separator); at != std::string::npos; at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        start = at + separator.size();
    }
    // Runs for an empty remainder too, so there is at least one part: "a::" gives "a" and "", and
    // an empty text gives one empty part.
    parts.push_back(text.substr(start));
    return parts;
}

}  // namespace

KXTree::KXTree() : m_rootNode(std::make_unique<KXNode>()), m_rootUnionNode(std::make_unique<KXNode>()) {}

platform::Dictionary KXTree::OrganizationDictionaryWithGroups(const std::vector<std::string>& groups,
                                                              const std::string& JID) {
    const std::string_view rootWord = kDirectoryRootWord;
    for (const std::string& group : groups) {
        if (group.compare(0, rootWord.size(), rootWord) == 0)
            fileUnderPath(group, JID);
        else
            fileUnderUnion(group, JID);
    }
    return {};
}

// For the root word followed by "::Sales::East", the sums of Sales and East each grow by one, but
// the person is listed on East alone.
void KXTree::fileUnderPath(const std::string& path, const std::string& jid) {
    const std::vector<std::string> parts = kxTreeSplitPath(path);
    KXNode* cursor = m_rootNode.get();
    // The first part is the root word.
    for (std::size_t i = 1; i < parts.size(); ++i) {
        KXNode* next = cursor->childNamed(parts[i]);
        if (!next) next = cursor->prependChild(parts[i]);
        next->setSum(next->sum() + 1);
        cursor = next;
    }
    cursor->personArray().push_back(jid);
}

// The text is not split here, so "A::B" names one group. Filing the same person again adds a
// second entry and counts again.
void KXTree::fileUnderUnion(const std::string& group, const std::string& jid) {
    KXNode* node = m_rootUnionNode->childNamed(group);
    if (!node) node = m_rootUnionNode->prependChild(group);
    node->setSum(node->sum() + 1);
    node->personArray().push_back(jid);
}
