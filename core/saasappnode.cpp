/*
 * Keeps an application entry as optional texts behind one mutex and integers in atomics, reachable
 * through named accessors or by string key. Two tables turn a key into a member pointer;
 * valueForKey and setValueForKey rest on them, and copying, coding and the dictionary forms run
 * those two over a key list. Setting the name by either route also schedules new pinyin search
 * keys, which isHitKey consults. Tree queries go to the shared walks of the node contract.
 */
#include "core/saasappnode.h"

#include <mutex>

namespace {

// Called during static initialisation and again by each init(); the once_flag lets one call
// register the factory and turns the others into no-ops.
void registerCodingClass() {
    static std::once_flag once;
    std::call_once(once, [] {
        platform::KeyedUnarchiver::registerClass("SAASAppNode", [] { return SAASAppNode::init(); });
    });
}

// So an archive can be read before the first node of the run is made.
const bool kRegistered = (registerCodingClass(), true);

}  // namespace

std::shared_ptr<SAASAppNode> SAASAppNode::init() {
    (void)kRegistered;
    // A static initialiser in another source file may create a node before kRegistered is set;
    // this call makes sure the class is registered in that case too.
    registerCodingClass();
    return std::make_shared<SAASAppNode>(Private{});
}

std::shared_ptr<SAASAppNode> SAASAppNode::initLeaf() {
    auto node = init();
    node->setPinyinMap({});
    return node;
}

// Returns null for integer keys as well as unknown ones, which lets callers fall through to
// integerField. A null member pointer differs from a pointer to any real member, so a plain truth
// test is enough.
SAASAppNode::TextField SAASAppNode::textField(const std::string& key) {
    static const std::vector<std::pair<std::string, TextField>> fields = {
        {"name", &SAASAppNode::m_name},
        {"appid", &SAASAppNode::m_appid},
        {"domain", &SAASAppNode::m_domain},
        {"desc", &SAASAppNode::m_desc},
        {"appUacflag", &SAASAppNode::m_appUacflag},
        {"appurl", &SAASAppNode::m_appurl},
        {"appShowType", &SAASAppNode::m_appShowType},
        {"sessUacflag", &SAASAppNode::m_sessUacflag},
        {"sessurl", &SAASAppNode::m_sessurl},
        {"sessShowType", &SAASAppNode::m_sessShowType},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

SAASAppNode::IntegerField SAASAppNode::integerField(const std::string& key) {
    static const std::vector<std::pair<std::string, IntegerField>> fields = {
        {"top", &SAASAppNode::m_top},
        {"sort", &SAASAppNode::m_sort},
        {"appWindowWidth", &SAASAppNode::m_appWindowWidth},
        {"appWindowHeight", &SAASAppNode::m_appWindowHeight},
        {"sessWindowWidth", &SAASAppNode::m_sessWindowWidth},
        {"sessWindowHeight", &SAASAppNode::m_sessWindowHeight},
    };
    for (const auto& [name, field] : fields)
        if (name == key) return field;
    return nullptr;
}

// The result is copied while the guard is held, so a later write cannot change the text the caller
// received.
OptionalText SAASAppNode::text(TextField field) const {
    std_lock_guard<std_mutex> guard(m_mutex);
    return this->*field;
}

void SAASAppNode::setText(TextField field, OptionalText value) {
    // Swapping leaves the old text in the parameter, which outlives the guard, so its memory is
    // released after the mutex is unlocked.
    std_lock_guard<std_mutex> guard(m_mutex);
    (this->*field).swap(value);
}

OptionalText SAASAppNode::name() const { return text(&SAASAppNode::m_name); }
void SAASAppNode::setName(OptionalText name) {
    // Stored as a copy, because the same text is moved into the scheduled job below.
    setText(&SAASAppNode::m_name, name);
    // The job is given only a weak reference, so pending pinyin work does not keep the node alive.
    auto self = std::static_pointer_cast<SAASAppNode>(weak_from_this().lock());
    PinyinSearchKeys::schedule(std::weak_ptr<SAASAppNode>(self), std::move(name));
}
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
void SAASAppNode::setAppShowType(OptionalText showType) {
    setText(&SAASAppNode::m_appShowType, std::move(showType));
}
OptionalText SAASAppNode::sessUacflag() const { return text(&SAASAppNode::m_sessUacflag); }
void SAASAppNode::setSessUacflag(OptionalText flag) { setText(&SAASAppNode::m_sessUacflag, std::move(flag)); }
OptionalText SAASAppNode::sessurl() const { return text(&SAASAppNode::m_sessurl); }
void SAASAppNode::setSessurl(OptionalText url) { setText(&SAASAppNode::m_sessurl, std::move(url)); }
OptionalText SAASAppNode::sessShowType() const { return text(&SAASAppNode::m_sessShowType); }
void SAASAppNode::setSessShowType(OptionalText showType) {
    setText(&SAASAppNode::m_sessShowType, std::move(showType));
}

std::shared_ptr<platform::DispatchQueue> SAASAppNode::pinyinQueue() { return nodePinyinQueue(); }
platform::Dictionary SAASAppNode::pinyinMap() const { return m_pinyin.pinyinMap(); }
void SAASAppNode::setPinyinMap(platform::Dictionary map) { m_pinyin.setPinyinMap(std::move(map)); }
// Both lists are copied out of the installed map, skip entries that are not texts, and are empty
// when no map is installed.
std::vector<std::string> SAASAppNode::pinyin() const { return m_pinyin.pinyin(); }
std::vector<std::string> SAASAppNode::pinyinFirst() const { return m_pinyin.pinyinFirst(); }
bool SAASAppNode::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, name()); }
// Case is ignored for ASCII letters only, and an absent name counts as empty, so it sorts before
// any non-empty one. "Mail" and "mail" give 0, so 0 does not mean the same node.
int SAASAppNode::compare(const SAASAppNode& other) const { return compareOrderingTexts(name(), other.name()); }

// The leading :: is needed here and in the next three methods: the member hides the free function
// of the same name. Nodes are matched by address, so a copy of this node is not found.
std::shared_ptr<SAASAppNode> SAASAppNode::parentFromArray(const NodeList<SAASAppNode>& nodes) const {
    return ::parentFromArray(this, nodes);
}
// Indexes run from the top list downwards, and null entries count as positions: in a list holding
// null and then this node, the path is {1}. A node that is not found has no path.
std::optional<std::vector<std::size_t>> SAASAppNode::indexPathInArray(const NodeList<SAASAppNode>& nodes) const {
    return ::indexPathInArray(this, nodes);
}
bool SAASAppNode::isDescendantOfOrOneOfNodes(const NodeList<SAASAppNode>& nodes) const {
    return ::isDescendantOfOrOneOfNodes(this, nodes);
}
// Being in the list itself does not count here, unlike in isDescendantOfOrOneOfNodes; only the
// levels below its non-leaf nodes are searched.
bool SAASAppNode::isDescendantOfNodes(const NodeList<SAASAppNode>& nodes) const {
    return ::isDescendantOfNodes(this, nodes);
}

// Each key must also be in textField or integerField, or its value would silently drop out of
// copies, archives and forms.
const std::vector<std::string>& SAASAppNode::mutableKeys() {
    static const std::vector<std::string> keys = {
        "name",        "appid",   "domain",       "desc",           "top",           "sort",
        "appUacflag",  "appurl",  "appShowType",  "appWindowWidth",  "appWindowHeight",
        "sessUacflag", "sessurl", "sessShowType", "sessWindowWidth", "sessWindowHeight"};
    return keys;
}

const std::vector<std::string>& SAASAppNode::propertyListKeys() { return mutableKeys(); }

// A key is in at most one table, so the order of the two lookups does not affect the result. An
// unknown key yields an absent value, which the dictionary forms leave out.
platform::Value SAASAppNode::valueForKey(const std::string& key) const {
    if (TextField field = textField(key)) return platform::Value(text(field));
    if (IntegerField field = integerField(key)) return platform::Value((this->*field).load());
    return {};
}

void SAASAppNode::setValueForKey(const std::string& key, const platform::Value& value) {
    // Tested first because textField also knows "name"; going through setText alone would store it
    // without scheduling new pinyin keys.
    if (key == "name") {
        setName(value.toOptionalString());
    } else if (TextField field = textField(key)) {
        setText(field, value.toOptionalString());
    } else if (IntegerField field = integerField(key)) {
        // A value that is not a number (a hand-edited or foreign form) leaves
        // the field as it was.
        if (value.isNumber()) (this->*field).store(value.toInteger());
    }
}

// Fills a fresh node through setValueForKey, so the copy schedules its own pinyin keys from the
// copied name.
std::shared_ptr<SAASAppNode> SAASAppNode::copyWithZone() const { return copyByKeys(*this); }

platform::Dictionary SAASAppNode::dictionaryRepresentation() const { return formByKeys(*this, mutableKeys()); }

std::shared_ptr<SAASAppNode> SAASAppNode::initWithDictionary(const platform::Dictionary& dictionary) {
    auto node = init();
    // A key missing from the dictionary is written as an absent value: the text becomes absent,
    // while an integer keeps the value init() gave it.
    readByKeys(*node, dictionary, mutableKeys());
    return node;
}

platform::Dictionary SAASAppNode::propertyListRepresentation() const {
    return formByKeys(*this, propertyListKeys());
}

std::shared_ptr<SAASAppNode> SAASAppNode::initWithPropertyList(const platform::Dictionary& plist) {
    auto node = init();
    readByKeys(*node, plist, propertyListKeys());
    return node;
}

// Must stay equal to the name given to registerClass above, which ties that name to the factory.
std::string SAASAppNode::codingClassName() const { return "SAASAppNode"; }

// Absent values are handed to the coder too, whereas the dictionary forms skip them.
void SAASAppNode::encodeWithCoder(platform::KeyedArchiver& coder) const {
    encodeByKeys(*this, coder, mutableKeys());
}

// Overwrites this node key by key through setValueForKey, so a decoded name also schedules its
// pinyin keys.
void SAASAppNode::initWithCoder(platform::KeyedUnarchiver& coder) { decodeByKeys(*this, coder, mutableKeys()); }
