#pragma once
// One web application of the organisation's application list, as the service
// lists it: names, addresses, single-sign-on flags and window sizes, carried
// as received. Filled by one thread before it is handed on; every field still
// sits behind the node's lock (or is atomic) so any thread may read it.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/model/noderecord.h"

class SAASAppNode : public NodeRecord<SAASAppNode>, public PinyinRecord<SAASAppNode>, public KeyedForms<SAASAppNode> {
public:
    explicit SAASAppNode(Private) {}

    static std::shared_ptr<SAASAppNode> init();
    static std::shared_ptr<SAASAppNode> initLeaf();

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

    // Pinyin search keys of the name (the map itself: PinyinRecord).
    bool isHitKey(const OptionalText& key) const;
    int compare(const SAASAppNode& other) const;

    // Keys (both lists are the same sixteen keys); the copy, keyed coding and
    // forms run over them (NodeRecord, KeyedForms).
    static const std::vector<std::string>& mutableKeys();
    static const std::vector<std::string>& propertyListKeys();

private:
    friend class NodeRecord<SAASAppNode>;
    static constexpr const char* kCodingClassName = "SAASAppNode";
    static const std::vector<Field>& fields();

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

    std::atomic<std::int64_t> m_top{0};
    std::atomic<std::int64_t> m_sort{0};
    std::atomic<std::int64_t> m_appWindowWidth{0};
    std::atomic<std::int64_t> m_appWindowHeight{0};
    std::atomic<std::int64_t> m_sessWindowWidth{0};
    std::atomic<std::int64_t> m_sessWindowHeight{0};
};
