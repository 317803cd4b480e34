/*
 * Supplies what the shared record base needs for this class: factories, a table tying each key to
 * a data member, and the key lists. Named text accessors hand a member pointer straight to the
 * base, while copying, keyed coding and the dictionary forms walk a key list and look each member
 * up in the table. A stored member thus takes part in those only if its key is in both the table
 * and the list.
 */
#include "core/model/saasappnode.h"

#include <utility>

std::shared_ptr<SAASAppNode> SAASAppNode::init() { return make(); }

// An empty map is stored as no map, so pinyin() and pinyinFirst() return empty lists until a map
// is installed.
std::shared_ptr<SAASAppNode> SAASAppNode::initLeaf() {
    auto node = init();
    node->setPinyinMap({});
    return node;
}

const std::vector<SAASAppNode::Field>& SAASAppNode::fields() {
    // Lookups return pointers into this table, so it must outlive the call and stay unchanged. A
    // key in mutableKeys() without an entry here would read as absent and be ignored on writing,
    // with no error. The extra argument on "name" sends writes by key through setNamingText as
    // well.
    static const std::vector<Field> table = {
        {"name", &SAASAppNode::m_name, kNamingText},
        {"appid", &SAASAppNode::m_appid},
        {"domain", &SAASAppNode::m_domain},
        {"desc", &SAASAppNode::m_desc},
        {"appUacflag", &SAASAppNode::m_appUacflag},
        {"appurl", &SAASAppNode::m_appurl},
        {"appShowType", &SAASAppNode::m_appShowType},
        {"sessUacflag", &SAASAppNode::m_sessUacflag},
        {"sessurl", &SAASAppNode::m_sessurl},
        {"sessShowType", &SAASAppNode::m_sessShowType},
        {"top", &SAASAppNode::m_top},
        {"sort", &SAASAppNode::m_sort},
        {"appWindowWidth", &SAASAppNode::m_appWindowWidth},
        {"appWindowHeight", &SAASAppNode::m_appWindowHeight},
        {"sessWindowWidth", &SAASAppNode::m_sessWindowWidth},
        {"sessWindowHeight", &SAASAppNode::m_sessWindowHeight},
    };
    return table;
}

OptionalText SAASAppNode::name() const { return text(&SAASAppNode::m_name); }
void SAASAppNode::setName(OptionalText name) { setNamingText(&SAASAppNode::m_name, std::move(name)); }
OptionalText SAASAppNode::appid() const { return text(&SAASAppNode::m_appid); }
void SAASAppNode::setAppid(OptionalText appid) { setText(&SAASAppNode::m_appid, std::move(appid)); }
OptionalText SAASAppNode::domain() const { return text(&SAASAppNode::m_domain); }
void SAASAppNode::setDomain(OptionalText domain) { setText(&SAASAppNode::m_domain, std::move(domain)); }
OptionalText SAASAppNode::desc() const { return text(&SAASAppNode::m_desc); }
void SAASAppNode::setDesc(OptionalText desc) { setText(&SAASAppNode::m_desc, std::move(desc)); }
OptionalText SAASAppNode::appUacflag() const { return text(&SAASAppNode::m_appUacflag); }
void SAASAppNode::setAppUacflag(OptionalText flag) { setText(&SAASAppNode::m_appUacflag, std::move(flag)); }
OptionalText SAASAppNode::appurl() const { return text(&SAASAppNode::m_appurl); }
void SAASAppNode::setAppurl(OptionalText url) { setText(&SAASAppNode::m_appurl, std::move(url)); }
OptionalText SAASAppNode::appShowType() const { return text(&SAASAppNode::m_appShowType); }
void SAASAppNode::setAppShowType(OptionalText showType) { setText(&SAASAppNode::m_appShowType, std::move(showType)); }
OptionalText SAASAppNode::sessUacflag() const { return text(&SAASAppNode::m_sessUacflag); }
void SAASAppNode::setSessUacflag(OptionalText flag) { setText(&SAASAppNode::m_sessUacflag, std::move(flag)); }
OptionalText SAASAppNode::sessurl() const { return text(&SAASAppNode::m_sessurl); }
void SAASAppNode::setSessurl(OptionalText url) { setText(&SAASAppNode::m_sessurl, std::move(url)); }
OptionalText SAASAppNode::sessShowType() const { return text(&SAASAppNode::m_sessShowType); }
void SAASAppNode::setSessShowType(OptionalText showType) { setText(&SAASAppNode::m_sessShowType, std::move(showType)); }

// The plain name is tried after the pinyin map, at last ignoring ASCII case: for the name "Mail"
// the key "AI" hits, since "mail" contains "ai".
bool SAASAppNode::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, name()); }
int SAASAppNode::compare(const SAASAppNode& other) const { return compareOrderingTexts(name(), other.name()); }

// The pinyin map is not a key; a copied or decoded record gets its own because writing "name"
// posts the recomputation.
const std::vector<std::string>& SAASAppNode::mutableKeys() {
    static const std::vector<std::string> keys = {
        "name",        "appid",          "domain",          "desc",
        "top",         "sort",           "appUacflag",      "appurl",
        "appShowType", "appWindowWidth", "appWindowHeight", "sessUacflag",
        "sessurl",     "sessShowType",   "sessWindowWidth", "sessWindowHeight"};
    return keys;
}

const std::vector<std::string>& SAASAppNode::propertyListKeys() { return mutableKeys(); }
