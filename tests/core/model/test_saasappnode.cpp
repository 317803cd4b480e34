/*
 * Checks an application node's key access, its dictionary, property-list and archive forms,
 * copying, searching and ordering. A shared filled node feeds the conversion and copy tests, and
 * nodes are compared key by key, so a field lost on the way is reported under its key. Setting a
 * name posts a pinyin job to the fixture's manual queue, and the map does not change until
 * runPinyinJobs() is called. Tests that count jobs must therefore allow for the one posted while
 * the filled node is built.
 */
#include <gtest/gtest.h>

#include <set>

#include "core/model/saasappnode.h"
#include "platform/keyedarchiver.h"
#include "platform/propertylist.h"
#include "tests/core/model/modeltestsupport.h"
#include "tests/core/nodetestsupport.h"

namespace {

class SAASAppNodeTest : public PinyinQueueFixture {};

// The values differ from the defaults and mostly from each other, so swapped or dropped fields
// show up in a comparison.
std::shared_ptr<SAASAppNode> filledNode() {
    auto node = SAASAppNode::init();
    node->setName("办公系统");
    node->setAppid("oa");
    node->setDomain("corp");
    node->setTop(1);
    node->setSort(-2);
    node->setAppUacflag("1");
    node->setAppurl("http://127.0.0.1/oa");
    node->setAppShowType("window");
    node->setAppWindowWidth(800);
    node->setAppWindowHeight(600);
    node->setSessUacflag("0");
    node->setSessurl("http://127.0.0.1/oa/session");
    node->setSessShowType("tab");
    node->setSessWindowWidth(1024);
    node->setSessWindowHeight(768);
    return node;  // desc left unset
}

// Reads through valueForKey, so a text absent on one side but empty on the other should count as a
// difference. The pinyin map is not compared.
void expectSameKeys(const SAASAppNode& a, const SAASAppNode& b) {
    for (const std::string& key : SAASAppNode::mutableKeys()) EXPECT_EQ(a.valueForKey(key), b.valueForKey(key)) << key;
}

}  // namespace

TEST_F(SAASAppNodeTest, InitDefaultsAndKeyLists) {
    // Both factories must give the same blank node; even initLeaf() yields one that is not a leaf.
    for (auto node : {SAASAppNode::init(), SAASAppNode::initLeaf()}) {
        EXPECT_FALSE(node->isLeaf());
        EXPECT_TRUE(node->pinyinMap().empty());
        EXPECT_TRUE(node->dictionaryRepresentation().size() == 6u);  // the six numbers, all 0
        for (const auto& [key, value] : node->dictionaryRepresentation()) EXPECT_EQ(value, platform::Value(0)) << key;
    }
    EXPECT_EQ(SAASAppNode::mutableKeys().size(), 16u);
    EXPECT_EQ(SAASAppNode::mutableKeys(), SAASAppNode::propertyListKeys());
}

TEST_F(SAASAppNodeTest, FormsRoundTripAndLeaveAbsentTextsOut) {
    auto node = filledNode();
    const platform::Dictionary form = node->dictionaryRepresentation();
    EXPECT_FALSE(form.count("desc"));
    // Sixteen keys less the unset desc.
    EXPECT_EQ(form.size(), 15u);
    for (const char* key : {"top", "sort", "appWindowWidth", "appWindowHeight", "sessWindowWidth", "sessWindowHeight"})
        EXPECT_TRUE(form.at(key).isInteger()) << key;
    EXPECT_EQ(form, node->propertyListRepresentation());

    expectSameKeys(*SAASAppNode::initWithDictionary(form), *node);

    // Goes through real bytes, so the numbers and the missing desc must survive encoding, not just
    // a copy of the dictionary.
    const auto bytes = platform::writePropertyList(form, platform::PlistFormat::Binary);
    ASSERT_TRUE(bytes);
    const auto decoded = platform::readPropertyList(*bytes);
    ASSERT_TRUE(decoded && decoded->isDictionary());
    auto fromPlist = SAASAppNode::initWithPropertyList(*decoded->asDictionary());
    expectSameKeys(*fromPlist, *node);
    EXPECT_FALSE(fromPlist->desc());

    const auto archive = platform::KeyedArchiver::archivedData(node);
    ASSERT_TRUE(archive);
    auto unarchived =
        std::dynamic_pointer_cast<SAASAppNode>(platform::KeyedUnarchiver::unarchiveObjectWithData(*archive));
    // The cast gives null if the archive decodes to another class, so stop before dereferencing.
    ASSERT_TRUE(unarchived);
    expectSameKeys(*unarchived, *node);
}

TEST_F(SAASAppNodeTest, CopyCarriesTheSixteenFieldsAndComputesItsOwnMap) {
    auto node = filledNode();
    // Empty, not absent: the copy must keep that distinction.
    node->setDesc("");
    // Empties the queue first, so the single job counted below can only be the copy's.
    runPinyinJobs();
    ASSERT_FALSE(node->pinyin().empty());

    auto copy = node->copy();
    expectSameKeys(*copy, *node);
    EXPECT_EQ(copy->desc(), "");
    EXPECT_TRUE(copy->pinyin().empty());
    EXPECT_TRUE(copy->isHitKey("办公"));  // through the name until its job has run
    EXPECT_FALSE(copy->isHitKey("bg"));
    EXPECT_EQ(runPinyinJobs(), 1u);
    EXPECT_EQ(copy->pinyin(), node->pinyin());
    EXPECT_TRUE(copy->isHitKey("bg"));
}

TEST_F(SAASAppNodeTest, HitKeyAndCompareTables) {
    expectHitKeyTable<SAASAppNode>([](SAASAppNode& n, OptionalText name) { n.setName(std::move(name)); }, true);
    expectCompareTable<SAASAppNode>([](SAASAppNode& n, OptionalText name) { n.setName(std::move(name)); });
}

TEST_F(SAASAppNodeTest, ForeignValuesByKeyDoNotCorruptFields) {
    auto node = filledNode();
    node->setValueForKey("top", "12");         // not a number: kept
    node->setValueForKey("sort", true);        // a flag counts as its number
    node->setValueForKey("appurl", 5);         // not a text: absent
    node->setValueForKey("no-such-key", "x");  // ignored
    EXPECT_EQ(node->top(), 1);
    EXPECT_EQ(node->sort(), 1);
    EXPECT_FALSE(node->appurl());
    EXPECT_TRUE(node->valueForKey("no-such-key").isAbsent());

    auto gone = SAASAppNode::init();
    gone->setName("Mail");
    // The rename job is still queued here, so expiry shows that it does not keep the node alive.
    std::weak_ptr<SAASAppNode> watch = gone;
    gone.reset();
    EXPECT_TRUE(watch.expired());
    // A job whose node is gone still runs and counts. The writes by key above add none, as none of
    // them touches the name.
    EXPECT_EQ(runPinyinJobs(), 2u);  // filledNode's and the gone node's
}
