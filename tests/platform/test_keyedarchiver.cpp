/*
 * Sends small graphs of one Codable test class through the keyed archiver and checks both the
 * decoded objects and the layout of the archive. The parameterised tests take a graph through
 * KeyedArchiver, the property list writer in XML or binary form, and KeyedUnarchiver, so they
 * cover both layers together. The plain tests mostly work on the archive value itself, where
 * single entries can be inspected or damaged. The unarchiver finds classes by name in a static
 * registry, so TestNode has to be registered before anything is decoded.
 */
#include "platform/keyedarchiver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <limits>
#include <thread>

#include "platform/propertylist.h"
#include "tests/platform/valueprinter.h"

namespace {

using platform::Array;
using platform::Codable;
using platform::Data;
using platform::Date;
using platform::Dictionary;
using platform::KeyedArchiver;
using platform::KeyedUnarchiver;
using platform::PlistFormat;
using platform::Value;

// A tree node with strong children, a weak back link to its parent and a
// list that may hold the node itself (held weakly, so no cycle keeps it).
class TestNode : public Codable {
public:
    static constexpr const char* kClassName = "TestNode";
    static void registerOnce() {
        // The initialiser of a function-local static runs once, even with several threads, so
        // repeated calls from the tests do not register the factory again.
        static const bool registered = [] {
            KeyedUnarchiver::registerClass(kClassName, [] { return std::make_shared<TestNode>(); });
            return true;
        }();
        (void)registered;
    }

    std::string name;
    std::vector<std::shared_ptr<TestNode>> children;
    std::weak_ptr<TestNode> parent;
    std::vector<std::weak_ptr<TestNode>> selfList;
    Value extra;
    // Goes up with each initWithCoder call on this instance, so a node filled in twice would show
    // 2.
    int decodeCount = 0;

    // shared_from_this() needs this node to be owned by a shared_ptr already, which is why the
    // tests build nodes with node(). A second add of the same child under another parent would
    // overwrite its back link.
    void add(const std::shared_ptr<TestNode>& child) {
        children.push_back(child);
        child->parent = std::static_pointer_cast<TestNode>(shared_from_this());
    }

    std::string codingClassName() const override { return kClassName; }

    void encodeWithCoder(KeyedArchiver& coder) const override {
        coder.encode("name", Value(name));
        Array list;
        for (const auto& c : children) list.push_back(Value(c));
        coder.encode("children", Value(std::move(list)));
        // lock() gives null for a root or for a parent that is gone. The weak form records the
        // parent if something else brings it into the archive, so archiving a leaf does not pull
        // in the tree above it.
        coder.encodeWeak("parent", parent.lock());
        Array self;
        for (const auto& s : selfList) self.push_back(Value(s.lock()));
        // An empty list is not written at all, so the decoder has to cope with the key being
        // absent.
        if (!self.empty()) coder.encode("selfList", Value(std::move(self)));
        coder.encode("extra", extra);
        // A key of our own that looks like the archive's bookkeeping.
        coder.encode("$class", Value("not the class"));
    }

    void initWithCoder(KeyedUnarchiver& coder) override {
        ++decodeCount;
        name = coder.decode("name").toOptionalString().value_or("");
        const Value list = coder.decode("children");
        // asArray() gives null for anything that is not an array, so a missing or mistyped list
        // leaves children empty.
        if (const Array* a = list.asArray())
            for (const Value& v : *a) children.push_back(v.asObjectOf<TestNode>());
        // The parent may still be in the middle of its own initWithCoder when the child asks for
        // it, so just the pointer is taken here and none of its fields are read.
        parent = coder.decode("parent").asObjectOf<TestNode>();
        const Value self = coder.decode("selfList");
        if (const Array* a = self.asArray())
            for (const Value& v : *a) selfList.push_back(v.asObjectOf<TestNode>());
        extra = coder.decode("extra");
        dollarKey = coder.decode("$class");
        // One flag covers both answers: it is true if a written key is found and an unwritten one
        // is denied.
        containsKeys = coder.containsKey("name") && !coder.containsKey("missing");
    }

    // Receives the node's own "$class" entry, which must come back as the text that was written
    // and not as the archive's class reference.
    Value dollarKey;
    bool containsKeys = false;
};

std::shared_ptr<TestNode> node(const std::string& name) {
    auto n = std::make_shared<TestNode>();
    n->name = name;
    return n;
}

class KeyedArchive : public testing::TestWithParam<PlistFormat> {
protected:
    void SetUp() override { TestNode::registerOnce(); }

    // Archive, write in the format, read back and unarchive.
    std::shared_ptr<TestNode> roundTrip(const std::shared_ptr<TestNode>& root) {
        const auto archive = KeyedArchiver::archivedRootObject(root);
        EXPECT_TRUE(archive);
        if (!archive) return nullptr;
        const auto bytes = platform::writePropertyList(*archive, GetParam());
        EXPECT_TRUE(bytes);
        if (!bytes) return nullptr;
        // A refusal by the unarchiver comes back as null without a failed expectation, unlike a
        // failure in the two stages before it. The long chain test depends on this when it expects
        // null.
        return std::dynamic_pointer_cast<TestNode>(KeyedUnarchiver::unarchiveObjectWithData(*bytes));
    }
};

TEST_P(KeyedArchive, SharedChildStaysOneObject) {
    auto root = node("root");
    auto a = node("a"), b = node("b"), shared = node("shared");
    root->add(a);
    root->add(b);
    a->add(shared);
    // Pushed directly and not through add, so shared appears under both nodes while its back link
    // still names a.
    b->children.push_back(shared);
    const auto back = roundTrip(root);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->children.size(), 2u);
    const auto& backShared = back->children[0]->children.at(0);
    EXPECT_EQ(backShared, back->children[1]->children.at(0));
    EXPECT_EQ(backShared->name, "shared");
    // Equal pointers show that there is one object; the count shows that it was also filled in
    // just once.
    EXPECT_EQ(backShared->decodeCount, 1);
}

TEST_P(KeyedArchive, BackLinksAndSelfEntriesResolveToTheSameObjects) {
    auto root = node("root");
    auto leaf = node("leaf");
    root->add(leaf);
    // The leaf now refers to itself, so the archiver meets an object that it is already writing.
    leaf->selfList.push_back(leaf);
    const auto back = roundTrip(root);
    ASSERT_TRUE(back);
    const auto backLeaf = back->children.at(0);
    EXPECT_EQ(backLeaf->parent.lock(), back);
    ASSERT_EQ(backLeaf->selfList.size(), 1u);
    EXPECT_EQ(backLeaf->selfList[0].lock(), backLeaf);
    EXPECT_TRUE(back->parent.expired());
}

TEST_P(KeyedArchive, DecodedGraphHoldsNoStrongCycle) {
    auto root = node("root");
    auto leaf = node("leaf");
    root->add(leaf);
    leaf->selfList.push_back(leaf);
    std::shared_ptr<TestNode> back = roundTrip(root);
    ASSERT_TRUE(back);
    const std::weak_ptr<TestNode> watchRoot = back, watchLeaf = back->children.at(0);
    // This drops the one strong reference from outside the graph. If a watcher were still alive
    // afterwards, a link inside the graph would be holding its node.
    back.reset();
    EXPECT_TRUE(watchRoot.expired());
    EXPECT_TRUE(watchLeaf.expired());
}

TEST_P(KeyedArchive, WeakLinkOutsideTheGraphIsLeftOut) {
    auto root = node("root");
    auto leaf = node("leaf");
    root->add(leaf);
    // The root is still alive here, so parent.lock() succeeds. The link is missing from the
    // archive because of encodeWeak, not because the pointer had expired.
    const auto archive = KeyedArchiver::archivedRootObject(leaf);
    ASSERT_TRUE(archive);
    // "$null", the leaf and its class entry; the parent is not archived.
    EXPECT_EQ((*archive)["$objects"].asArray()->size(), 3u);
    const auto back = roundTrip(leaf);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, "leaf");
    EXPECT_TRUE(back->parent.expired());
}

TEST_P(KeyedArchive, InlineValuesRoundTripIncludingLookAlikes) {
    auto root = node("\xE5\xBC\xA0\xE4\xB8\x89");
    auto child = node("child");
    root->add(child);
    // The look-alikes are plain dictionaries shaped like the archive's own "$ref" and "$dict"
    // wrappers. Written as they stand, {"$ref": 1} would be read as a link to object 1, which is
    // the root node. The "gap" entry mixes an absent value with a node that is also in children,
    // so it must come back as the same decoded child.
    root->extra = Value(Dictionary{
        {"numbers", Value(Array{Value(-1), Value(std::numeric_limits<std::int64_t>::min()), Value(2.5), Value(true)})},
        {"blob", Value(Data{0, 255})},
        {"when", Value(Date{86400})},
        {"gap", Value(Array{Value(1), Value(), Value(child)})},
        {"ref look-alike", Value(Dictionary{{"$ref", Value(1)}})},
        {"escape look-alike", Value(Dictionary{{"$dict", Value(Dictionary{{"$ref", Value(2)}})}})},
        {"absent entry", Value(Dictionary{{"k", Value()}})},
    });
    const auto back = roundTrip(root);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->name, root->name);
    EXPECT_EQ(back->dollarKey, Value("not the class"));
    EXPECT_TRUE(back->containsKeys);
    // The original value holds the original child, but the decoded one must hold the decoded
    // child. Just that entry is swapped; the rest has to compare equal unchanged.
    Value expected = root->extra;
    (*expected.asDictionary())["gap"] = Value(Array{Value(1), Value(), Value(back->children.at(0))});
    EXPECT_EQ(back->extra, expected);
}

TEST_P(KeyedArchive, LongChainsEncodeWithoutRecursion) {
    auto root = node("0");
    auto tail = root;
    for (int i = 1; i < 100; ++i) {
        auto next = node(std::to_string(i));
        tail->add(next);
        tail = next;
    }
    auto back = roundTrip(root);
    ASSERT_TRUE(back);
    int depth = 0;
    // Counts links and not nodes: the names run from 0 to 99, so 100 nodes give a depth of 99.
    for (auto n = back; !n->children.empty(); n = n->children[0]) ++depth;
    EXPECT_EQ(depth, 99);

    // Too deep to decode safely: refused, not a stack overflow.
    for (int i = 0; i < 5000; ++i) {
        auto next = node("deep");
        tail->add(next);
        tail = next;
    }
    // The chain now has 5,100 nodes. Archiving it must still work, and roundTrip flags a failed
    // write by itself, so the null expected next can come only from the unarchiver.
    EXPECT_TRUE(KeyedArchiver::archivedRootObject(root));
    EXPECT_FALSE(roundTrip(root));
    // Unwind the long chain without deep recursive destruction.
    while (!root->children.empty()) root = root->children[0];
}

INSTANTIATE_TEST_SUITE_P(Formats, KeyedArchive, testing::Values(PlistFormat::Xml, PlistFormat::Binary),
                         [](const auto& info) { return info.param == PlistFormat::Xml ? "xml" : "binary"; });

TEST(KeyedArchiveFormat, HasTheObjectTableLayout) {
    TestNode::registerOnce();
    auto root = node("r");
    root->add(node("c"));
    const auto archive = KeyedArchiver::archivedRootObject(root);
    ASSERT_TRUE(archive);
    EXPECT_EQ((*archive)["$archiver"], Value("KXKeyedArchiver"));
    EXPECT_EQ((*archive)["$version"], Value(100000));
    // The root is reference 1 because slot 0 is taken by the "$null" entry.
    EXPECT_EQ((*archive)["$top"], Value(Dictionary{{"root", Value(Dictionary{{"$ref", Value(1)}})}}));
    const Array& objects = *(*archive)["$objects"].asArray();
    ASSERT_EQ(objects.size(), 4u);  // "$null", root, child, their class
    EXPECT_EQ(objects[0], Value("$null"));
    EXPECT_EQ(objects[1]["name"], Value("r"));
    // The node's own "$class" key is stored with a second dollar sign, which leaves "$class" free
    // for the class reference read below.
    EXPECT_EQ(objects[1]["$$class"], Value("not the class"));
    // Follows the reference to the class entry, so the check does not depend on where in the table
    // that entry stands.
    const std::int64_t classIndex = objects[1]["$class"]["$ref"].toInteger();
    EXPECT_EQ(objects.at(std::size_t(classIndex))["$classname"], Value("TestNode"));
    // Both nodes name the same class entry, which is why the table holds four objects and not
    // five.
    EXPECT_EQ(objects[2]["$class"], objects[1]["$class"]);
}

TEST(KeyedArchiveFormat, NonCodableObjectsMakeArchivingFail) {
    // An Object without the Codable interface. It sits inside an array, so the failure has to
    // travel up from a nested value to the whole archive.
    struct Plain : platform::Object {};
    auto root = node("r");
    root->extra = Value(Array{Value(std::make_shared<Plain>())});
    EXPECT_FALSE(KeyedArchiver::archivedRootObject(root));
    EXPECT_FALSE(KeyedArchiver::archivedData(root));
    EXPECT_FALSE(KeyedArchiver::archivedRootObject(nullptr));
}

TEST(KeyedArchiveFormat, BrokenArchivesGiveNull) {
    TestNode::registerOnce();
    // A known class whose factory yields no object. One of the edits below points to it, to reach
    // a different failure from that of an unknown class name.
    KeyedUnarchiver::registerClass("NullFactory", [] { return nullptr; });
    auto root = node("r");
    root->add(node("c"));
    const Value good = *KeyedArchiver::archivedRootObject(root);
    // Shows that the archive decodes before it is damaged, so a null further down is the work of
    // the edit.
    ASSERT_TRUE(KeyedUnarchiver::unarchiveObject(good));
    // objects: 0 "$null", 1 root, 2 child, 3 class
    const auto ref = [](Value n) { return Value(Dictionary{{"$ref", std::move(n)}}); };
    using Edit = std::function<void(Dictionary & archive, Array & objects)>;
    // Each edit breaks one spot. They go from the archive's header through bad root references and
    // class entries to damaged node fields.
    const Edit edits[] = {
        [](Dictionary& a, Array&) { a.erase("$objects"); },
        [](Dictionary& a, Array&) { a["$version"] = Value(99); },
        [](Dictionary& a, Array&) { a.erase("$archiver"); },
        [](Dictionary&, Array& o) { o[0] = Value("null"); },
        [&](Dictionary& a, Array&) {
            a["$top"] = Value(Dictionary{{"root", ref(Value(0))}});
        },
        [&](Dictionary& a, Array&) {
            a["$top"] = Value(Dictionary{{"root", ref(Value(3))}});
        },  // a class entry
        [&](Dictionary& a, Array&) {
            a["$top"] = Value(Dictionary{{"root", ref(Value(99))}});
        },
        [&](Dictionary& a, Array&) {
            a["$top"] = Value(Dictionary{{"root", ref(Value(-1))}});
        },
        [&](Dictionary& a, Array&) {
            // The text "1" would name the root if it were converted to a number, so this checks
            // that a reference index has to be an integer.
            a["$top"] = Value(Dictionary{{"root", ref(Value("1"))}});
        },
        [](Dictionary&, Array& o) { (*o[3].asDictionary())["$classname"] = Value("Unknown"); },
        [](Dictionary&, Array& o) { (*o[3].asDictionary())["$classname"] = Value("NullFactory"); },
        [&](Dictionary&, Array& o) { (*o[1].asDictionary())["$class"] = ref(Value(2)); },  // class is an object
        [&](Dictionary&, Array& o) { (*o[1].asDictionary())["$class"] = ref(Value(0)); },
        [](Dictionary&, Array& o) { o[1].asDictionary()->erase("$class"); },
        [](Dictionary&, Array& o) { o[2] = Value("a string entry"); },
        [&](Dictionary&, Array& o) { (*o[1].asDictionary())["children"] = Value(Array{ref(Value(3))}); },
        [&](Dictionary&, Array& o) { (*o[1].asDictionary())["children"] = Value(Array{ref(Value(1.5))}); },
        [&](Dictionary&, Array& o) {
            (*o[1].asDictionary())["extra"] = Value(Dictionary{{"$dict", Value("not a dictionary")}});
        },
    };
    for (std::size_t i = 0; i < std::size(edits); ++i) {
        // Every edit works on its own copy, so that damage from one round does not reach the next.
        Value broken = good;
        edits[i](*broken.asDictionary(), *(*broken.asDictionary())["$objects"].asArray());
        EXPECT_EQ(KeyedUnarchiver::unarchiveObject(broken), nullptr) << "edit " << i;
    }
    EXPECT_EQ(KeyedUnarchiver::unarchiveObject(Value("not an archive")), nullptr);
    EXPECT_EQ(KeyedUnarchiver::unarchiveObjectWithData("garbage"), nullptr);
}

TEST(KeyedArchiveFormat, DecodesOnSeveralThreadsAtOnce) {
    TestNode::registerOnce();
    auto root = node("r");
    for (int i = 0; i < 20; ++i) root->add(node(std::to_string(i)));
    const std::string bytes = *KeyedArchiver::archivedData(root);
    std::vector<std::thread> threads;
    std::atomic<int> decoded{0};
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                // Adds to the registry while other threads look TestNode up in it. All four
                // threads use the same twenty names, so registering a name again is exercised too.
                KeyedUnarchiver::registerClass("Other" + std::to_string(i), [] { return nullptr; });
                auto back = std::dynamic_pointer_cast<TestNode>(KeyedUnarchiver::unarchiveObjectWithData(bytes));
                if (back && back->children.size() == 20) ++decoded;
            }
        });
    for (auto& t : threads) t.join();
    // Four threads times twenty rounds. A decode counts only if all twenty children came back.
    EXPECT_EQ(decoded.load(), 80);
}

}  // namespace
