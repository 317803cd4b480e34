/*
 * Holds a record of ten optional texts and six 64-bit integers, with a leaf flag and search keys
 * derived from the name. The texts share one mutex, while the integers and the flag are atomics
 * read and written without it, so no lock gives a consistent view of the whole record. The static
 * factories hand out shared pointers, and the same values can travel by string key, dictionary,
 * property list or keyed archive. The tree calls let the node stand among other nodes in a list,
 * though it holds no children itself.
 */
#pragma once
// One web application of the organisation's application list, as the service
// lists it: names, addresses, single-sign-on flags and window sizes, carried
// as received. Filled by one thread before it is handed on; every field still
// sits behind the node's mutex so any thread may read it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/nodecontract.h"
#include "core/std_mutex.h"
#include "platform/keyedarchiver.h"
#include "platform/value.h"

class SAASAppNode : public platform::Codable {
    struct Private {};

public:
    // Public because std::make_shared needs a constructor it can reach; the private tag type
    // steers callers to the static factories instead.
    explicit SAASAppNode(Private) {}

    static std::shared_ptr<SAASAppNode> init();
    static std::shared_ptr<SAASAppNode> initLeaf();

    // Returned by value, so the caller's text stays valid when another thread sets a new one.
    OptionalText name() const;
    void setName(OptionalText name);  // also recomputes the pinyin map
    OptionalText appid() const;
    void setAppid(OptionalText appid);
    OptionalText domain() const;
    void setDomain(OptionalText domain);
    OptionalText desc() const;
    void setDesc(OptionalText desc);
    std::int64_t top() const { return m_top.load(); }
    void setTop(std::int64_t top) { m_top.store(top); }
    std::int64_t sort() const { return m_sort.load(); }
    void setSort(std::int64_t sort) { m_sort.store(sort); }
    OptionalText appUacflag() const;
    void setAppUacflag(OptionalText flag);
    OptionalText appurl() const;
    void setAppurl(OptionalText url);
    OptionalText appShowType() const;
    void setAppShowType(OptionalText showType);
    std::int64_t appWindowWidth() const { return m_appWindowWidth.load(); }
    // Width and height are separate atomics: a reader running between the two stores can pair a
    // new width with the old height.
    void setAppWindowWidth(std::int64_t width) { m_appWindowWidth.store(width); }
    std::int64_t appWindowHeight() const { return m_appWindowHeight.load(); }
    void setAppWindowHeight(std::int64_t height) { m_appWindowHeight.store(height); }
    OptionalText sessUacflag() const;
    void setSessUacflag(OptionalText flag);
    OptionalText sessurl() const;
    void setSessurl(OptionalText url);
    OptionalText sessShowType() const;
    void setSessShowType(OptionalText showType);
    std::int64_t sessWindowWidth() const { return m_sessWindowWidth.load(); }
    void setSessWindowWidth(std::int64_t width) { m_sessWindowWidth.store(width); }
    std::int64_t sessWindowHeight() const { return m_sessWindowHeight.load(); }
    void setSessWindowHeight(std::int64_t height) { m_sessWindowHeight.store(height); }

    // Pinyin search keys of the name.
    static std::shared_ptr<platform::DispatchQueue> pinyinQueue();
    platform::Dictionary pinyinMap() const;
    void setPinyinMap(platform::Dictionary map);
    std::vector<std::string> pinyin() const;
    std::vector<std::string> pinyinFirst() const;
    bool isHitKey(const OptionalText& key) const;
    int compare(const SAASAppNode& other) const;

    // Tree operations: an application node has no children.
    bool isLeaf() const { return m_isLeaf.load(); }
    void setIsLeaf(bool isLeaf) { m_isLeaf.store(isLeaf); }
    // Empty whatever m_isLeaf says: the flag starts false, so a false isLeaf() does not promise
    // children.
    NodeList<SAASAppNode> children() const { return {}; }
    bool isDraggable() const { return true; }
    std::shared_ptr<SAASAppNode> parentFromArray(const NodeList<SAASAppNode>& nodes) const;
    std::optional<std::vector<std::size_t>> indexPathInArray(const NodeList<SAASAppNode>& nodes) const;
    bool isDescendantOfOrOneOfNodes(const NodeList<SAASAppNode>& nodes) const;
    bool isDescendantOfNodes(const NodeList<SAASAppNode>& nodes) const;

    // Keys, copies and forms (both key lists are the same sixteen keys).
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();
    platform::Value valueForKey(const std::string& key) const;
    void setValueForKey(const std::string& key, const platform::Value& value);
    // The mutex and atomic members delete the implicit copy constructor, so a copy has to be a new
    // node whose values are carried over one by one. A new field needs adding there too.
    std::shared_ptr<SAASAppNode> copyWithZone() const;
    std::shared_ptr<SAASAppNode> copy() const { return copyWithZone(); }
    platform::Dictionary dictionaryRepresentation() const;
    static std::shared_ptr<SAASAppNode> initWithDictionary(const platform::Dictionary& dictionary);
    platform::Dictionary propertyListRepresentation() const;
    static std::shared_ptr<SAASAppNode> initWithPropertyList(const platform::Dictionary& plist);

    std::string codingClassName() const override;
    void encodeWithCoder(platform::KeyedArchiver& coder) const override;
    // Fills a node that already exists, unlike the static initWith... factories, which return one.
    void initWithCoder(platform::KeyedUnarchiver& coder) override;

private:
    using TextField = OptionalText SAASAppNode::*;
    using IntegerField = std::atomic<std::int64_t> SAASAppNode::*;
    // Pointers to members let a string key select a field, so access by key needs no branch per
    // field. Texts and integers need separate look-ups because their member types differ.
    static TextField textField(const std::string& key);
    static IntegerField integerField(const std::string& key);
    OptionalText text(TextField field) const;
    void setText(TextField field, OptionalText value);

    // Mutable so that const getters can lock it.
    mutable std_mutex m_mutex;  // guards the texts
    OptionalText m_name;
    OptionalText m_appid;
    OptionalText m_domain;
    OptionalText m_desc;
    OptionalText m_appUacflag;
    OptionalText m_appurl;
    OptionalText m_appShowType;
    OptionalText m_sessUacflag;
    OptionalText m_sessurl;
    OptionalText m_sessShowType;

    // The six integers start at 0, so a value never set cannot be told from a received 0; an
    // optional text can show that difference.
    std::atomic<std::int64_t> m_top{0};
    std::atomic<std::int64_t> m_sort{0};
    std::atomic<std::int64_t> m_appWindowWidth{0};
    std::atomic<std::int64_t> m_appWindowHeight{0};
    std::atomic<std::int64_t> m_sessWindowWidth{0};
    std::atomic<std::int64_t> m_sessWindowHeight{0};
    std::atomic<bool> m_isLeaf{false};
    PinyinSearchKeys m_pinyin;
};
