#pragma once
// One node of a KXTree: a department (one part of a directory path) or a
// group of its own, the people filed directly under it, and how many people
// were filed under it or below it.
//
// A node owns its first child and its next sibling; `father` is a plain link
// back to the parent, owned by the parent's own owner, so no ownership runs
// in a circle. A node's children are child(), then brother() of each in
// turn, until brother() is null. Tearing a node down frees its whole
// subtree and every later sibling without recursing per node, so a long
// sibling list or a deep chain does not exhaust the stack.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class KXNode {
public:
    using OptionalText = std::optional<std::string>;

    KXNode() = default;
    ~KXNode();
    KXNode(const KXNode&) = delete;
    KXNode& operator=(const KXNode&) = delete;

    bool isalwayscontact() const { return m_isalwayscontact; }
    void setIsalwayscontact(bool value) { m_isalwayscontact = value; }
    bool handle() const { return m_handle; }
    void setHandle(bool value) { m_handle = value; }
    std::int32_t check() const { return m_check; }
    void setCheck(std::int32_t value) { m_check = value; }
    // One part of a directory path, or a whole group text.
    const OptionalText& name() const { return m_name; }
    void setName(OptionalText value) { m_name = std::move(value); }
    const OptionalText& pinyin() const { return m_pinyin; }
    void setPinyin(OptionalText value) { m_pinyin = std::move(value); }
    const OptionalText& headerpinyin() const { return m_headerpinyin; }
    void setHeaderpinyin(OptionalText value) { m_headerpinyin = std::move(value); }
    std::int64_t onlinenumber() const { return m_onlinenumber; }
    void setOnlinenumber(std::int64_t value) { m_onlinenumber = value; }
    // People filed under this node or below it.
    std::int64_t sum() const { return m_sum; }
    void setSum(std::int64_t value) { m_sum = value; }
    std::int64_t priority() const { return m_priority; }
    void setPriority(std::int64_t value) { m_priority = value; }
    // The people filed directly under this node, in filing order; one person
    // may stand in it more than once.
    const std::vector<std::string>& personArray() const { return m_personArray; }
    std::vector<std::string>& personArray() { return m_personArray; }
    void setPersonArray(std::vector<std::string> value) { m_personArray = std::move(value); }

    // The parent; null for a root. Not owned.
    KXNode* father() const { return m_father; }
    void setFather(KXNode* value) { m_father = value; }
    // The first child, owned; setting one frees the former first child and
    // everything it owns.
    KXNode* child() const { return m_child.get(); }
    void setChild(std::unique_ptr<KXNode> value);
    // Hands the first child (with its siblings) to the caller.
    std::unique_ptr<KXNode> takeChild() { return std::move(m_child); }
    // The next sibling, owned; as with setChild, the former one is freed.
    KXNode* brother() const { return m_brother.get(); }
    void setBrother(std::unique_ptr<KXNode> value);
    std::unique_ptr<KXNode> takeBrother() { return std::move(m_brother); }

    std::int64_t serialnum() const { return m_serialnum; }
    void setSerialnum(std::int64_t value) { m_serialnum = value; }
    const OptionalText& ids() const { return m_ids; }
    void setIds(OptionalText value) { m_ids = std::move(value); }
    const OptionalText& jids() const { return m_jids; }
    void setJids(OptionalText value) { m_jids = std::move(value); }

    // The first child whose name equals `name` exactly, or null.
    KXNode* childNamed(const std::string& name) const;
    // Makes a node named `name` the first child (the former first child
    // becomes its brother) and returns it.
    KXNode* prependChild(const std::string& name);

private:
    // Frees an owned chain of nodes iteratively.
    static void kxNodeFreeChain(std::unique_ptr<KXNode> first);

    bool m_isalwayscontact = false;
    bool m_handle = false;
    std::int32_t m_check = 0;
    OptionalText m_name;
    OptionalText m_pinyin;
    OptionalText m_headerpinyin;
    std::int64_t m_onlinenumber = 0;
    std::int64_t m_sum = 0;
    std::int64_t m_priority = 0;
    std::vector<std::string> m_personArray;
    KXNode* m_father = nullptr;
    std::unique_ptr<KXNode> m_child;
    std::unique_ptr<KXNode> m_brother;
    std::int64_t m_serialnum = 0;
    OptionalText m_ids;
    OptionalText m_jids;
};
