// The directory node: kinds and invariants, pinyin search keys, ordering,
// tree walks, copies, the three forms and the keyed archive.
#include "core/model/basenode.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/utility/pinyin.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "tests/core/model/modeltestsupport.h"
#include "tests/core/nodetestsupport.h"

namespace {

using Nodes = NodeList<BaseNode>;

// Sets nodeTitle, the field compare() orders by, and leaves showname absent. The node comes from
// init(), so it stays a group node even when no children are given.
std::shared_ptr<BaseNode> group(const std::string& title, const Nodes& children = {}) {
    auto node = BaseNode::init();
    node->setNodeTitle(title);
    node->setChildren(children);
    return node;
}

// The node comes from initLeaf(), so its child list already holds itself. The tree walks below
// have to step over that self-entry, and their expected lists show that they do.
std::shared_ptr<BaseNode> leaf(const std::string& title) {
    auto node = BaseNode::initLeaf();
    node->setNodeTitle(title);
    return node;
}

// A contact with every field set to something telling.
std::shared_ptr<BaseNode> filledContact() {
    // uid is the one text left unset, so a form can be checked for an absent text beside mobi,
    // which is present but empty. The integers all differ, so two keys swapped by mistake would
    // show.
    auto node = BaseNode::initLeaf();
    node->setJid("zhangsan#corp@example.org");
    node->setMobi("");  // present but empty
    node->setUserid("zhangsan");
    node->setTel("010-1234");
    node->setTel95040("95040-1");
    node->setSignature("hello");
    node->setTitle("engineer");
    node->setFax("010-9");
    node->setXml("<x/>");
    node->setNodeTitle("Zhang San");
    node->setFullpath("Corp::Dev");
    node->setSubpath("Dev");
    node->setShowname("张三");
    node->setResource("desk");
    node->setUrlString("http://example.org/a");
    node->setSubscription("both");
    node->setFrequentContactList("fc");
    node->setNodeIcon(platform::Data{1, 2, 3});
    node->setPresence(-3);
    node->setTotol_count(11);
    node->setTop_count(12);
    node->setSort_count(13);
    node->setOnline_count(14);
    node->setShowGroups({"Dev", "Ops"});
    node->setGroupItems({"g1", "g2"});
    node->setGroupTops({{"g1", "5"}, {"g2", "7"}});
    return node;
}

// The fixture holds pinyin jobs back until a test calls runPinyinJobs(), which returns how many it
// ran. Tests can therefore look at a node between a rename and the arrival of its new map.
class BaseNodeTest : public PinyinQueueFixture {};

}  // namespace

// The default title is a real text, while the other texts start absent. Making a node posts no
// pinyin job, so tests that count jobs start from zero.
TEST_F(BaseNodeTest, InitMakesAnEmptyGroupNodeAndInitLeafAContactListingItself) {
    auto node = BaseNode::init();
    EXPECT_FALSE(node->isLeaf());
    EXPECT_TRUE(node->children().empty());
    EXPECT_TRUE(node->parents().empty());
    EXPECT_EQ(node->nodeTitle(), OptionalText("BaseNode Untitled"));
    EXPECT_EQ(node->xml(), std::nullopt);
    EXPECT_EQ(node->showname(), std::nullopt);
    EXPECT_EQ(node->presence(), 0);
    EXPECT_EQ(node->online_count(), 0);
    EXPECT_TRUE(node->pinyinMap().empty());
    EXPECT_TRUE(node->groupItems().empty());
    EXPECT_EQ(pendingPinyinJobs(), 0u);

    auto contact = BaseNode::initLeaf();
    EXPECT_TRUE(contact->isLeaf());
    EXPECT_EQ(contact->children(), Nodes{contact});
    // The self-entry does not keep the leaf alive.
    std::weak_ptr<BaseNode> watch = contact;
    // This drops the one owning pointer. Had the self-entry in the child list been an owning one,
    // the leaf would hold itself and the weak pointer would not expire.
    contact.reset();
    EXPECT_TRUE(watch.expired());
}

// The two setters look alike but keep different rules. setLeaf() rewrites the child list to fit
// the kind: the node itself for a leaf, nothing for a group. setIsLeaf() leaves the list as it
// stands, so flag and list can disagree until someone sets them.
TEST_F(BaseNodeTest, SetLeafResetsTheChildListWhileSetIsLeafChangesTheFlagAlone) {
    auto node = BaseNode::initLeaf();
    node->setIsLeaf(false);
    EXPECT_FALSE(node->isLeaf());
    EXPECT_EQ(node->children(), Nodes{node});

    // After setIsLeaf(false) the flag is already false, so the test goes through true first; the
    // step back to false is then a real change of kind, and it must empty the list.
    node->setLeaf(true);
    node->setLeaf(false);
    EXPECT_FALSE(node->isLeaf());
    EXPECT_TRUE(node->children().empty());

    auto child = leaf("c");
    node->setChildren({child});
    node->setLeaf(true);
    EXPECT_EQ(node->children(), Nodes{node});
    node->setIsLeaf(false);
    node->setChildren({child, node});  // a list naming the node itself among others
    EXPECT_EQ(node->children(), (Nodes{child, node}));
    std::weak_ptr<BaseNode> watch = node;
    // The list now holds child and the node itself. The node must still go away, so its self-entry
    // may not own it in a longer list either.
    node.reset();
    EXPECT_TRUE(watch.expired());
}

// setShowname() stores the name at once and posts a job that builds the pinyin map later.
// isHitKey() looks at both, so between the two steps it answers from the new name and the old map.
TEST_F(BaseNodeTest, PinyinMapFollowsTheLatestNameOnceItsJobHasRun) {
    auto node = BaseNode::initLeaf();
    node->setShowname("张三");
    EXPECT_EQ(pendingPinyinJobs(), 1u);
    EXPECT_TRUE(node->pinyin().empty());
    EXPECT_FALSE(node->isHitKey("zs"));
    EXPECT_TRUE(node->isHitKey("张"));  // the name answers at once
    runPinyinJobs();
    EXPECT_EQ(node->pinyin(), std::vector<std::string>{"zhangsan"});
    EXPECT_EQ(node->pinyinFirst(), std::vector<std::string>{"zs"});
    // "gsa" runs across the syllables, zhan-gsa-n, so it is found because the full spelling is
    // kept as one word. "ZS" and "Zhang" fail below because readings are compared with their case.
    for (const char* key : {"zs", "zhang", "san", "gsa"}) EXPECT_TRUE(node->isHitKey(key)) << key;
    for (const char* key : {"ZS", "Zhang", "", "ls"}) EXPECT_FALSE(node->isHitKey(key)) << key;

    // Until the next jobs run, the old map answers; the last name set wins.
    node->setShowname("李四");
    // Two renames before any job runs post two jobs. Both run, yet the map must end up as that of
    // the second name: "ww" hits, while "ls", the initials of the first, does not.
    node->setShowname("王五");
    EXPECT_TRUE(node->isHitKey("zs"));
    EXPECT_TRUE(node->isHitKey("王"));
    EXPECT_FALSE(node->isHitKey("李"));
    EXPECT_EQ(runPinyinJobs(), 2u);
    EXPECT_FALSE(node->isHitKey("zs"));
    EXPECT_FALSE(node->isHitKey("ls"));
    EXPECT_TRUE(node->isHitKey("ww"));

    // An empty name leaves an empty map; the node then matches nothing.
    node->setShowname("");
    // The map of the former name has to be replaced even though the empty name has no readings;
    // otherwise "ww" would still find a node that no longer has a name.
    runPinyinJobs();
    EXPECT_TRUE(node->pinyinMap().empty());
    EXPECT_FALSE(node->isHitKey("ww"));

    // A node gone before its job runs installs nothing and is not kept alive.
    node->setShowname("赵六");
    std::weak_ptr<BaseNode> watch = node;
    // The job is still queued here. Expiry before it runs shows that the job does not own the
    // node, and the count of 1 afterwards shows that it runs harmlessly all the same.
    node.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(runPinyinJobs(), 1u);
}

// Installs the map by hand, so the cases do not depend on how a name is transcribed. In the last
// two rows the map alone would match "zs", but an empty or absent name refuses the search before
// the map counts.
TEST_F(BaseNodeTest, SearchKeysFromTheContractTable) {
    struct Case {
        OptionalText name;
        std::vector<std::string> full, first;
        OptionalText key;
        bool hit;
    };
    const Case cases[] = {
        {"张三", {"zhangsan"}, {"zs"}, "gsa", true}, {"张三", {"zhangsan"}, {"zs"}, "Zhang", false},
        {"Tom", {"Tom"}, {"Tom"}, "Tom", true},      {"Tom", {"Tom"}, {"Tom"}, "om", true},
        {"Tom", {"Tom"}, {"Tom"}, "TOM", true},      {"Tom", {"Tom"}, {"Tom"}, std::nullopt, false},
        {"", {"zhangsan"}, {"zs"}, "zs", false},     {std::nullopt, {"zhangsan"}, {"zs"}, "zs", false},
    };
    for (const Case& c : cases) {
        auto node = BaseNode::initLeaf();
        node->setShowname(c.name);
        node->setPinyinMap(pinyinMapOf(c.full, c.first));  // before the posted job runs
        EXPECT_EQ(node->isHitKey(c.key), c.hit) << c.name.value_or("(absent)") << " / " << c.key.value_or("(absent)");
    }
}

// compare() reads nodeTitle without regard to case and takes an absent title as the empty text.
// That second rule is what makes it fit for sorting.
TEST_F(BaseNodeTest, CompareOrdersByNodeTitleAndSortsConsistentlyWithAbsentTitles) {
    auto a = BaseNode::init();
    auto b = BaseNode::init();
    a->setShowname("Zed");
    b->setShowname("Amy");
    // Both nodes still carry the default title of init(), hence 0 despite the different shownames.
    EXPECT_EQ(a->compare(*b), 0);  // showname plays no part
    a->setNodeTitle("abc");
    b->setNodeTitle("ABD");
    EXPECT_EQ(a->compare(*b), -1);
    EXPECT_EQ(b->compare(*a), 1);
    b->setNodeTitle("aBC");
    EXPECT_EQ(a->compare(*b), 0);

    Nodes nodes;
    for (OptionalText title : {OptionalText("b"), OptionalText(), OptionalText("A"), OptionalText(""),
                               OptionalText("c"), OptionalText(), OptionalText("a")}) {
        auto node = BaseNode::init();
        node->setNodeTitle(title);
        nodes.push_back(node);
    }
    // std::sort needs a strict weak ordering. If an absent title compared unevenly with the others
    // depending on its side, the result would be undefined, not just badly ordered.
    std::sort(nodes.begin(), nodes.end(), [](const auto& x, const auto& y) { return x->compare(*y) < 0; });
    std::vector<std::string> titles;
    for (const auto& n : nodes) titles.push_back(n->nodeTitle().value_or("-"));
    ASSERT_EQ(titles.size(), 7u);
    // Two absent titles and one empty one share the front in an order the sort does not fix, so
    // the check counts them. Likewise "A" and "a" compare equal and may follow in either order,
    // then "b" and "c".
    EXPECT_EQ(
        std::count_if(titles.begin(), titles.begin() + 3, [](const std::string& t) { return t == "-" || t.empty(); }),
        3);
    EXPECT_EQ(titles.back(), "c");
    for (std::size_t i = 1; i < nodes.size(); ++i) EXPECT_LE(nodes[i - 1]->compare(*nodes[i]), 0);
}

TEST_F(BaseNodeTest, TreeWalksFindParentsPathsAndDescendants) {
    // top0 ─┬ x (leaf)
    //       └ sub ─┬ y (leaf)
    //              └ x (shared)
    // top1 (leaf), top2 ─ z (leaf)
    auto x = leaf("x"), y = leaf("y"), z = leaf("z"), top1 = leaf("top1");
    // The node x is placed in two lists to show what the walks do with a shared node: searches
    // stop at the first place found, while listings name it once per place.
    auto sub = group("sub", {y, x});
    auto top0 = group("top0", {x, sub});
    auto top2 = group("top2", {z});
    const Nodes tops{top0, top1, top2};
    auto stray = leaf("stray");

    // A top-level node has no parent, and so gives the same null as a node that is not in the
    // tree. Callers that must tell the two apart can use indexPathInArray(), which gives a path
    // for the first and nothing for the second.
    EXPECT_EQ(top1->parentFromArray(tops), nullptr);
    EXPECT_EQ(sub->parentFromArray(tops), top0);
    // The parent is sub and not y itself, although y stands in its own child list: a self-entry
    // does not make a leaf its own parent.
    EXPECT_EQ(y->parentFromArray(tops), sub);
    EXPECT_EQ(x->parentFromArray(tops), top0);  // first list in walk order
    EXPECT_EQ(stray->parentFromArray(tops), nullptr);

    using Path = std::vector<std::size_t>;
    EXPECT_EQ(sub->indexPathInArray(tops), Path({0, 1}));
    // Read from the top: index 0 of tops is top0, index 1 of its children is sub, index 0 of its
    // children is y.
    EXPECT_EQ(y->indexPathInArray(tops), Path({0, 1, 0}));
    EXPECT_EQ(top2->indexPathInArray(tops), Path({2}));
    EXPECT_EQ(stray->indexPathInArray(tops), std::nullopt);

    EXPECT_TRUE(top1->isDescendantOfOrOneOfNodes(tops));
    // The two tests differ in whether the given nodes themselves count. top1 is one of them but
    // lies below none, so the strict test refuses it; sub against {sub} fails for the same reason.
    EXPECT_FALSE(top1->isDescendantOfNodes(tops));
    EXPECT_TRUE(y->isDescendantOfNodes(tops));
    EXPECT_TRUE(y->isDescendantOfNodes({sub}));
    EXPECT_FALSE(sub->isDescendantOfNodes({sub}));
    EXPECT_FALSE(stray->isDescendantOfOrOneOfNodes(tops));

    // Depth first, each node ahead of its children. The shared x appears twice, and the
    // self-entries of x and y add nothing.
    EXPECT_EQ(top0->descendants(), (Nodes{x, sub, y, x}));
    EXPECT_EQ(top0->allChildLeafs(), (Nodes{x, y, x}));
    // Direct children that are group nodes; the leaf x is left out.
    EXPECT_EQ(top0->groupChildren(), Nodes{sub});
    EXPECT_EQ(x->descendants(), Nodes{x});  // a leaf's walk lists its self-entry only
}

// For each list the removal goes through the entries in order and enters group nodes until it
// meets the target; then it drops all occurrences of the target from that list and goes no
// further.
TEST_F(BaseNodeTest, RemoveObjectFromChildrenStopsEachListAtTheTarget) {
    auto t = leaf("t"), a = leaf("a"), b = leaf("b");
    auto inner = group("inner", {a, t});
    auto after = group("after", {t});  // stands after the target: not walked
    auto root = group("root", {inner, t, b, t, after});
    // The walk enters inner first and takes t out of it, then meets t in root's own list. Both
    // occurrences go, and after is left unentered, so it keeps its t.
    root->removeObjectFromChildren(t);
    EXPECT_EQ(root->children(), (Nodes{inner, b, after}));
    EXPECT_EQ(inner->children(), Nodes{a});
    EXPECT_EQ(after->children(), Nodes{t});
    // A null target must change nothing.
    root->removeObjectFromChildren(nullptr);
    EXPECT_EQ(root->children().size(), 3u);
}

// The child lists can form cycles, so a walk has to remember the nodes it has entered. Without
// that, the calls below would not return.
TEST_F(BaseNodeTest, WalksEndOnAGroupNodeThatListsItself) {
    // setLeaf(true) then setIsLeaf(false): a group node whose only child is itself.
    auto loop = BaseNode::init();
    // setLeaf(true) puts the node in its own list, and setIsLeaf(false) then turns it into a group
    // without clearing the list.
    loop->setLeaf(true);
    loop->setIsLeaf(false);
    auto outer = group("outer", {loop});
    loop->setChildren({loop, outer});  // and a cycle through another node
    const Nodes tops{outer};
    auto stray = leaf("stray");

    EXPECT_EQ(stray->parentFromArray(tops), nullptr);
    EXPECT_EQ(stray->indexPathInArray(tops), std::nullopt);
    EXPECT_FALSE(stray->isDescendantOfNodes(tops));
    EXPECT_TRUE(loop->isDescendantOfNodes(tops));
    // Outer lists loop. Entering loop gives loop again and then outer; both are listed, but since
    // both were already entered, the walk ends there with three entries.
    EXPECT_EQ(outer->descendants(), (Nodes{loop, loop, outer}));
    EXPECT_TRUE(outer->allChildLeafs().empty());
    outer->removeObjectFromChildren(stray);
    // This form nests children inside their parent, so it too has to stop at a node it is already
    // inside. The content is not checked, just that the call ends.
    EXPECT_FALSE(outer->dictionaryRepresentation().empty());
    loop->setChildren({});  // breaks the ownership cycle through outer
}

// Lists are values at this border: neither a later change to the vector handed in nor one to the
// vector handed out may reach the node.
TEST_F(BaseNodeTest, GroupDataIsCopiedInAndOut) {
    auto node = BaseNode::initLeaf();
    std::vector<std::string> groups{"a"};
    node->setShowGroups(groups);
    groups.push_back("b");
    auto copy = node->showGroups();
    copy.push_back("c");
    EXPECT_EQ(node->showGroups(), std::vector<std::string>{"a"});

    struct Case {
        std::vector<std::string> items;
        std::string joined;
    };
    // An empty item keeps its separator, so {"", "y"} gives "|y", while an empty list gives the
    // empty text.
    const Case cases[] = {{{"a", "b", "c"}, "a|b|c"}, {{"x"}, "x"}, {{}, ""}, {{"", "y"}, "|y"}};
    for (const Case& c : cases) {
        node->setGroupItems(c.items);
        EXPECT_EQ(node->groupString(), c.joined);
    }
}

// The update takes contact fields that are absent here and present there. An empty text counts as
// present, so mobi stays "" instead of becoming "139". Identity and tree data, such as jid,
// showname and the counts, stay out of it.
TEST_F(BaseNodeTest, UpdateNodeVcardInfoFillsOnlyAbsentContactFields) {
    auto mine = BaseNode::initLeaf();
    mine->setMobi("");         // present though empty: kept
    mine->setTel("mine-tel");  // present: kept
    mine->setJid("me@x");
    auto theirs = BaseNode::initLeaf();
    theirs->setMobi("139");
    theirs->setTel("their-tel");
    theirs->setTel95040("95040");
    theirs->setTitle("boss");
    theirs->setSignature("hi");
    theirs->setShowname("Them");
    theirs->setJid("them@x");
    theirs->setTotol_count(9);
    // fax stays absent on both sides

    mine->updateNodeVcardInfo(std::make_shared<platform::Object>());  // not a node
    // Null and an object of another type are ignored; title would otherwise have been the first
    // field to show a change.
    mine->updateNodeVcardInfo(nullptr);
    EXPECT_EQ(mine->title(), std::nullopt);

    mine->updateNodeVcardInfo(theirs);
    EXPECT_EQ(mine->mobi(), OptionalText(""));
    EXPECT_EQ(mine->tel(), OptionalText("mine-tel"));
    EXPECT_EQ(mine->tel95040(), OptionalText("95040"));
    EXPECT_EQ(mine->title(), OptionalText("boss"));
    EXPECT_EQ(mine->signature(), OptionalText("hi"));
    EXPECT_EQ(mine->fax(), std::nullopt);
    EXPECT_EQ(mine->showname(), std::nullopt);
    EXPECT_EQ(mine->jid(), OptionalText("me@x"));
    EXPECT_EQ(mine->totol_count(), 0);
}

// Having an icon is the first condition, whatever its bytes are, since one zero byte is enough
// here. A urlString starting like a path, "/" or "~", then rules dragging out; a web address or an
// empty text does not.
TEST_F(BaseNodeTest, IsDraggableNeedsAnIconAndNoFilePath) {
    struct Case {
        bool icon;
        OptionalText url;
        bool draggable;
    };
    const Case cases[] = {{false, std::nullopt, false}, {true, std::nullopt, true}, {true, "http://a/b", true},
                          {true, "/tmp/f", false},      {true, "~/f", false},       {true, "", true}};
    for (const Case& c : cases) {
        auto node = BaseNode::init();
        if (c.icon) node->setNodeIcon(platform::Data{0});
        node->setUrlString(c.url);
        EXPECT_EQ(node->isDraggable(), c.draggable) << c.url.value_or("(absent)");
    }
}

TEST_F(BaseNodeTest, KeysWriteThroughSettersAndAbsentIntegersBecomeZero) {
    auto node = BaseNode::initLeaf();
    node->setPresence(4);
    // An absent value reads as false or 0. The key follows setIsLeaf() and not setLeaf(), so the
    // child list survives, as the check below shows.
    node->setValueForKey("isLeaf", platform::Value());
    node->setValueForKey("presence", platform::Value());
    EXPECT_FALSE(node->isLeaf());
    EXPECT_EQ(node->children(), Nodes{node});  // the flag alone
    EXPECT_EQ(node->presence(), 0);

    // Numbers are converted to the field's type: 2.9 is cut to 2, and the integer 2 counts as true
    // for the flag.
    node->setValueForKey("totol_count", platform::Value(2.9));
    node->setValueForKey("isLeaf", platform::Value(std::int64_t(2)));
    node->setValueForKey("showname", platform::Value("Ann"));
    node->setValueForKey("jid", platform::Value(5));  // not a text: absent
    // A dictionary is taken entry by entry: "g" with its text stays, "h" with a number is dropped
    // without spoiling the rest.
    node->setValueForKey("groupTops", platform::Value(platform::Dictionary{{"g", "1"}, {"h", 2}}));
    node->setValueForKey("no-such-key", platform::Value("x"));
    EXPECT_EQ(node->totol_count(), 2);
    EXPECT_TRUE(node->isLeaf());
    EXPECT_EQ(node->showname(), OptionalText("Ann"));
    // Writing showname by key posts a job just as the setter does; without it the search keys
    // would go stale for nodes filled this way.
    EXPECT_EQ(pendingPinyinJobs(), 1u);
    EXPECT_EQ(node->jid(), std::nullopt);
    EXPECT_EQ(node->groupTops(), (BaseNode::GroupTops{{"g", "1"}}));
    EXPECT_TRUE(node->valueForKey("no-such-key").isAbsent());
    EXPECT_TRUE(node->valueForKey("uid").isAbsent());
    EXPECT_EQ(node->valueForKey("presence"), platform::Value(0));
}

// Each text key reaches its own field, both ways: the key table and the
// field order are kept in step by hand.
TEST_F(BaseNodeTest, EveryTextKeyReachesItsOwnField) {
    using Getter = OptionalText (BaseNode::*)() const;
    const std::pair<const char*, Getter> keys[] = {
        {"jid", &BaseNode::jid},
        {"uid", &BaseNode::uid},
        {"mobi", &BaseNode::mobi},
        {"userid", &BaseNode::userid},
        {"tel", &BaseNode::tel},
        {"tel95040", &BaseNode::tel95040},
        {"signature", &BaseNode::signature},
        {"title", &BaseNode::title},
        {"fax", &BaseNode::fax},
        {"xml", &BaseNode::xml},
        {"nodeTitle", &BaseNode::nodeTitle},
        {"fullpath", &BaseNode::fullpath},
        {"subpath", &BaseNode::subpath},
        {"resource", &BaseNode::resource},
        {"urlString", &BaseNode::urlString},
        {"subscription", &BaseNode::subscription},
        {"frequentContactList", &BaseNode::frequentContactList},
        {"showname", &BaseNode::showname},
    };
    auto node = BaseNode::initLeaf();
    // All keys are written before any is read. If two keys shared a field, the later write would
    // overwrite the earlier, and the second loop would find the wrong "v-" text.
    for (const auto& [key, getter] : keys) node->setValueForKey(key, platform::Value(std::string("v-") + key));
    for (const auto& [key, getter] : keys) {
        EXPECT_EQ(((*node).*getter)(), OptionalText(std::string("v-") + key)) << key;
        EXPECT_EQ(node->valueForKey(key), platform::Value(std::string("v-") + key)) << key;
    }
}

// Compares the node after each step with a plain map of expected texts. Checking all keys, not
// just the one changed, catches a write that shifts or damages a neighbouring text.
TEST_F(BaseNodeTest, TextsSetClearedAndRewrittenInAnyOrderKeepEveryOtherText) {
    const char* keys[] = {"jid",
                          "uid",
                          "mobi",
                          "userid",
                          "tel",
                          "tel95040",
                          "signature",
                          "title",
                          "fax",
                          "xml",
                          "nodeTitle",
                          "fullpath",
                          "subpath",
                          "resource",
                          "urlString",
                          "subscription",
                          "frequentContactList",
                          "showname"};
    // Longer than 65535 characters, so a length or offset kept in 16 bits would wrap and show up
    // as a wrong text.
    const std::string longText(70000, 'L');
    // Per step: a key and what it is set to (null: cleared).
    const struct {
        // The steps grow, clear and refill texts at different places in the key order: resource
        // goes long and then absent, tel is cleared twice in a row, and fax is cleared before it
        // takes the long text.
        const char* key;
        const std::string* value;
    } steps[] = {
        {"resource", &longText},
        {"jid", nullptr},
        {"tel", nullptr},
        {"tel", nullptr},
        {"nodeTitle", nullptr},
        {"xml", &longText},
        {"fax", nullptr},
        {"resource", nullptr},
        {"fax", &longText},
        {"showname", &longText},
        {"frequentContactList", nullptr},
    };
    const std::string empty;
    auto node = BaseNode::initLeaf();
    std::map<std::string, OptionalText> expected;
    // The size is read before the key is added, so jid gets "v-jid", uid the empty text, mobi
    // "v-mobi", and so on in turn.
    for (const char* key : keys) {
        // Every other text empty, which is not the same as unset.
        const std::string value = expected.size() % 2 ? empty : std::string("v-") + key;
        node->setValueForKey(key, platform::Value(value));
        expected[key] = value;
    }
    for (const auto& step : steps) {
        SCOPED_TRACE(step.key);
        if (step.value) {
            node->setValueForKey(step.key, platform::Value(*step.value));
            expected[step.key] = *step.value;
        } else {
            node->setValueForKey(step.key, platform::Value());
            expected[step.key] = std::nullopt;
        }
        for (const char* key : keys) {
            EXPECT_EQ(node->valueForKey(key).toOptionalString(), expected[key]) << key;
        }
    }
    EXPECT_EQ(node->resource(), std::nullopt);
    EXPECT_EQ(node->tel(), std::nullopt);
    EXPECT_EQ(node->fax(), longText);
}

TEST_F(BaseNodeTest, ANodeStaysSmall) {
    // A node per colleague: a large organisation holds tens of thousands.
    // A slot for each of its texts, most of them unset, made a node more
    // than a kilobyte.
    EXPECT_LE(sizeof(BaseNode), 640u);
}

TEST_F(BaseNodeTest, CopyCarriesExactlyTheMutableKeysAndSharesTheLists) {
    auto parent = group("parent");
    auto original = filledContact();
    original->setParents({parent});
    // The original's map has to be ready here, because the copy's map is compared with it at the
    // end.
    runPinyinJobs();

    auto copy = original->copyWithZone();
    // A key that the copy does not carry must hold the default of a new node, so an untouched node
    // serves as the reference for those keys.
    const auto fresh = BaseNode::init();
    const auto& carried = BaseNode::mutableKeys();
    auto keys = BaseNode::propertyListKeys();
    // The property list form leaves the icon out, so its key has to be added by hand for the copy
    // to be checked on it.
    keys.push_back("nodeIcon");
    for (const std::string& key : keys) {
        const bool isCarried = std::find(carried.begin(), carried.end(), key) != carried.end();
        EXPECT_EQ(copy->valueForKey(key), (isCarried ? original : fresh)->valueForKey(key)) << key;
    }
    // The copy of a leaf lists the original, and the same parents.
    EXPECT_EQ(copy->children(), Nodes{original});
    EXPECT_EQ(copy->parents(), Nodes{parent});
    // It computes its own pinyin map.
    EXPECT_TRUE(copy->pinyinMap().empty());
    runPinyinJobs();
    EXPECT_EQ(copy->pinyin(), original->pinyin());

    auto child = leaf("child");
    auto folder = group("folder", {child});
    // The copy of a group holds the same child objects, not copies of them: Nodes compares
    // pointers.
    EXPECT_EQ(folder->copy()->children(), Nodes{child});
}

TEST_F(BaseNodeTest, PropertyListFormRoundTripKeepsAbsentAndEmptyTextsApart) {
    auto parent = group("parent");
    auto node = filledContact();
    node->setParents({parent});
    const platform::Dictionary form = node->propertyListRepresentation();

    EXPECT_EQ(form.count("uid"), 0u);
    EXPECT_EQ(form.at("mobi"), platform::Value(""));
    EXPECT_EQ(form.count("nodeIcon"), 0u);
    for (const char* key : {"presence", "isLeaf", "totol_count", "top_count", "sort_count", "online_count"})
        EXPECT_EQ(form.count(key), 1u) << key;
    // The node has a parent and, being a leaf, lists itself, yet both arrays are empty: a property
    // list holds plain values and cannot hold node objects. The tree links are therefore lost on
    // this way out and back.
    EXPECT_EQ(form.at("parents"), platform::Value(platform::Array{}));
    EXPECT_EQ(form.at("children"), platform::Value(platform::Array{}));

    // It is a property list: it survives the binary and XML codecs.
    for (auto format : {platform::PlistFormat::Binary, platform::PlistFormat::Xml}) {
        const auto bytes = platform::writePropertyList(platform::Value(form), format);
        ASSERT_TRUE(bytes);
        const auto read = platform::readPropertyList(*bytes);
        ASSERT_TRUE(read && read->asDictionary());
        auto back = BaseNode::initWithPropertyList(*read->asDictionary());
        EXPECT_TRUE(back->parents().empty());
        EXPECT_TRUE(back->children().empty());  // a leaf read back has no tree links
        EXPECT_TRUE(back->isLeaf());
        EXPECT_EQ(back->uid(), std::nullopt);
        EXPECT_EQ(back->mobi(), OptionalText(""));
        for (const std::string& key : BaseNode::propertyListKeys()) {
            // The source still has its links and the node read back has none, so these two keys
            // are bound to differ.
            if (key == "parents" || key == "children") continue;
            EXPECT_EQ(back->valueForKey(key), node->valueForKey(key)) << key;
        }
    }

    // A form that lacks keys or carries the wrong types gives absent texts,
    // zero integers and empty lists.
    const platform::Dictionary odd = {{"presence", "7"},
                                      {"showGroups", "Dev"},
                                      {"groupItems", platform::Array{platform::Value(1), platform::Value("g")}},
                                      {"isLeaf", platform::Array{}},
                                      {"jid", platform::Dictionary{}}};
    // Wrong types are not converted: the text "7" gives presence 0, and the text "Dev" does not
    // become a list of one. Within a list the unfit item alone is dropped, so {1, "g"} leaves
    // {"g"}.
    auto back = BaseNode::initWithPropertyList(odd);
    EXPECT_EQ(back->presence(), 0);
    EXPECT_TRUE(back->showGroups().empty());
    EXPECT_EQ(back->groupItems(), std::vector<std::string>{"g"});
    EXPECT_FALSE(back->isLeaf());
    EXPECT_EQ(back->jid(), std::nullopt);
    // The title stays absent here instead of taking the default text that init() gives.
    EXPECT_EQ(back->nodeTitle(), std::nullopt);
}

// Children are written as nested dictionaries, but parents as the node objects themselves; nesting
// those as well would lead back to the child.
TEST_F(BaseNodeTest, DictionaryFormNestsChildrenAndRebuildsLeavesListingThemselves) {
    auto contact = leaf("c");
    auto sub = group("sub", {leaf("d")});
    auto root = group("root", {contact, sub});
    contact->setParents({root});

    const platform::Dictionary leafForm = contact->dictionaryRepresentation();
    // A leaf's list would name just the leaf, so the key is left out, and initWithDictionary()
    // puts the self-entry back.
    EXPECT_EQ(leafForm.count("children"), 0u);
    EXPECT_EQ(leafForm.at("parents"), platform::Value(platform::Array{platform::Value(root)}));

    const platform::Dictionary form = root->dictionaryRepresentation();
    const platform::Array* kids = form.at("children").asArray();
    ASSERT_TRUE(kids);
    ASSERT_EQ(kids->size(), 2u);
    EXPECT_EQ((*kids)[0], platform::Value(leafForm));

    auto rebuilt = BaseNode::initWithDictionary(form);
    const Nodes children = rebuilt->children();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[0]->children(), Nodes{children[0]});
    // The parent is still the original root, not the rebuilt one. Code that needs links within the
    // new tree has to set them itself.
    EXPECT_EQ(children[0]->parents(), Nodes{root});
    EXPECT_EQ(children[1]->nodeTitle(), OptionalText("sub"));
    ASSERT_EQ(children[1]->children().size(), 1u);
    EXPECT_EQ(children[1]->children()[0]->nodeTitle(), OptionalText("d"));

    // A true "isLeaf" wins over whatever "children" holds.
    platform::Dictionary leafWithChildren = form;
    leafWithChildren["isLeaf"] = true;
    auto asLeaf = BaseNode::initWithDictionary(leafWithChildren);
    EXPECT_EQ(asLeaf->children(), Nodes{asLeaf});
}

TEST_F(BaseNodeTest, KeyedArchiveRoundTripKeepsSharedChildrenBackLinksAndSelfEntries) {
    // root ─┬ shared (leaf, parents root and sub)
    //       └ sub ── shared
    auto shared = leaf("shared");
    shared->setShowname("张三");
    shared->setPresence(2);
    auto sub = group("sub", {shared});
    auto root = group("root", {shared, sub});
    shared->setParents({root, sub});

    // Runs the same checks on the archive as an object and as bytes, so a fault in one of the two
    // ways cannot hide behind the other.
    for (bool binary : {false, true}) {
        std::shared_ptr<platform::Codable> decoded;
        if (binary) {
            const auto bytes = platform::KeyedArchiver::archivedData(root);
            ASSERT_TRUE(bytes);
            decoded = platform::KeyedUnarchiver::unarchiveObjectWithData(*bytes);
        } else {
            const auto archive = platform::KeyedArchiver::archivedRootObject(root);
            ASSERT_TRUE(archive);
            decoded = platform::KeyedUnarchiver::unarchiveObject(*archive);
        }
        auto root2 = std::dynamic_pointer_cast<BaseNode>(decoded);
        ASSERT_TRUE(root2);
        // decoded is a second owner of the root; left in place, it would keep the tree alive and
        // the expiry check at the end would fail.
        decoded.reset();
        ASSERT_EQ(root2->children().size(), 2u);
        auto shared2 = root2->children()[0];
        auto sub2 = root2->children()[1];
        EXPECT_NE(shared2, shared);
        EXPECT_EQ(sub2->children(), Nodes{shared2});  // one object, held twice
        EXPECT_EQ(shared2->children(), Nodes{shared2});
        // The back links lead to the decoded nodes, in the order they were archived, and not to
        // the originals.
        EXPECT_EQ(shared2->parents(), (Nodes{root2, sub2}));
        EXPECT_EQ(shared2->showname(), OptionalText("张三"));
        EXPECT_EQ(shared2->presence(), 2);
        EXPECT_EQ(root2->nodeTitle(), OptionalText("root"));

        // No ownership cycles: the decoded tree goes away with its root.
        std::weak_ptr<BaseNode> watch = shared2;
        // After these three resets nothing outside holds the tree. The leaf can go just because
        // neither its self-entry nor its links up to root2 and sub2 own anything.
        shared2.reset();
        sub2.reset();
        root2.reset();
        EXPECT_TRUE(watch.expired());
    }
    runPinyinJobs();
}

// Each field flips between two known values, so a reader that meets a mixture, such as "x|z" for
// the joined items, has seen a half-written one.
TEST_F(BaseNodeTest, ReadersSeeWholeValuesWhileAnotherThreadRewritesTheNode) {
    auto node = BaseNode::init();
    auto a = leaf("a"), b = leaf("b");
    node->setChildren({a});
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; i < 2000; ++i) {
            node->setChildren(i % 2 ? Nodes{a} : Nodes{a, b});
            node->setJid(i % 2 ? OptionalText("odd") : OptionalText());
            node->setGroupItems(i % 2 ? std::vector<std::string>{"x"} : std::vector<std::string>{"y", "z"});
            node->setPinyinMap(pinyinMapOf({i % 2 ? "odd" : "even"}, {}));
            node->setShowname(i % 2 ? "Odd" : "Even");
            node->setPresence(i);
        }
        done = true;
    });
    // A second thread renaming at the same time: the map installed last
    // must still belong to the name stored last.
    std::thread renamer([&] {
        for (int i = 0; i < 2000; ++i) node->setShowname(i % 2 ? "Ann" : "Bob");
    });
    std::size_t reads = 0;
    // The second condition guarantees one round of reads even if the writer has finished before
    // this thread gets here.
    while (!done || reads == 0) {
        const auto kids = node->children();
        EXPECT_TRUE(kids.size() == 1 || kids.size() == 2);
        const auto jid = node->jid();
        EXPECT_TRUE(!jid || *jid == "odd");
        const std::string joined = node->groupString();
        // The empty text is allowed because the first read may come before the first
        // setGroupItems().
        EXPECT_TRUE(joined == "x" || joined == "y|z" || joined.empty());
        node->isHitKey("od");
        (void)node->propertyListRepresentation();
        ++reads;
    }
    // Both threads must have ended before the jobs are counted and run, or later renames would
    // post more of them.
    writer.join();
    renamer.join();
    // Each rename posts its own job and none are merged: 2000 from the writer and 2000 from the
    // renamer. setPinyinMap() posts none.
    EXPECT_EQ(runPinyinJobs(), 4000u);
    // Which thread stored last is open: the name is "Odd" or "Ann", from i = 1999 in either loop.
    // The expected map is therefore built from the name actually found.
    const OptionalText last = node->showname();
    ASSERT_TRUE(last);
    EXPECT_EQ(node->pinyinMap(), buildPinyinMap(*last));
}
