/*
 * Implements the owning links of a first-child, next-sibling tree: replacing or destroying a link
 * frees the chain behind it with a loop, and new children go in at the front.
 */
#include "app/contacts/kxnode.h"

#include <utility>

KXNode::~KXNode() {
    kxNodeFreeChain(std::move(m_child));
    kxNodeFreeChain(std::move(m_brother));
}

void KXNode::kxNodeFreeChain(std::unique_ptr<KXNode> first) {
    // A work list of nodes whose links are cut before they are freed: each
    // destructor then finds nothing to free and returns at once.
    std::vector<std::unique_ptr<KXNode>> pending;
    if (first) pending.push_back(std::move(first));
    while (!pending.empty()) {
        std::unique_ptr<KXNode> node = std::move(pending.back());
        pending.pop_back();
        if (node->m_child) pending.push_back(std::move(node->m_child));
        if (node->m_brother) pending.push_back(std::move(node->m_brother));
    }
}

void KXNode::setChild(std::unique_ptr<KXNode> value) {
    // The new chain is in place before the former one is freed. The father link of the new nodes
    // is left alone, so the caller has to set it.
    std::unique_ptr<KXNode> former = std::exchange(m_child, std::move(value));
    kxNodeFreeChain(std::move(former));
}

void KXNode::setBrother(std::unique_ptr<KXNode> value) {
    // All later siblings hang off the former brother and are freed with it. To insert in mid-list,
    // take them with takeBrother() first and give them to the new node.
    std::unique_ptr<KXNode> former = std::exchange(m_brother, std::move(value));
    kxNodeFreeChain(std::move(former));
}

KXNode* KXNode::childNamed(const std::string& name) const {
    for (KXNode* node = child(); node; node = node->brother())
        if (node->name() == name) return node;
    return nullptr;
}

KXNode* KXNode::prependChild(const std::string& name) {
    auto node = std::make_unique<KXNode>();
    node->setName(name);
    node->setFather(this);
    // The old chain must move out before m_child is overwritten, or the assignment would free it.
    // Prepending C to children A, B gives C, A, B.
    node->m_brother = std::move(m_child);
    m_child = std::move(node);
    return m_child.get();
}
