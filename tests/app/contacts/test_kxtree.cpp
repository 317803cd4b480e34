// The directory tree built from group texts: paths under the directory's
// root word, groups of their own, counters, sibling order, and nodes that
// own their children and siblings while pointing back at their father.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxnode.h"
#include "app/contacts/kxtree.h"

namespace {

const std::string kxTreeTestRoot = KXTree::kDirectoryRootWord;

// The names of a node's children in list order.
std::vector<std::string> kxTreeTestChildNames(const KXNode* node) {
    std::vector<std::string> names;
    for (const KXNode* child = node->child(); child; child = child->brother())
        names.push_back(child->name().value_or("<none>"));
    return names;
}

}  // namespace

TEST(KXTreeTest, DirectoryPathsMakeChainsCountPeopleAndFileThemAtTheEnd) {
    KXTree tree;
    EXPECT_TRUE(tree.OrganizationDictionaryWithGroups({kxTreeTestRoot + "::Sales::East"}, "j1").empty());
    EXPECT_TRUE(tree.OrganizationDictionaryWithGroups({kxTreeTestRoot + "::Sales"}, "j2").empty());
    EXPECT_TRUE(tree.OrganizationDictionaryWithGroups({kxTreeTestRoot + "::Sales::West"}, "j3").empty());

    KXNode* root = tree.rootNode();
    ASSERT_EQ(kxTreeTestChildNames(root), std::vector<std::string>{"Sales"});
    KXNode* sales = root->child();
    EXPECT_EQ(sales->sum(), 3);
    EXPECT_EQ(sales->father(), root);
    EXPECT_EQ(sales->personArray(), std::vector<std::string>{"j2"});
    // The newest sibling stands first.
    ASSERT_EQ(kxTreeTestChildNames(sales), (std::vector<std::string>{"West", "East"}));
    KXNode* west = sales->child();
    KXNode* east = west->brother();
    for (const auto& [node, person] : {std::pair{west, "j3"}, std::pair{east, "j1"}}) {
        SCOPED_TRACE(*node->name());
        EXPECT_EQ(node->sum(), 1);
        EXPECT_EQ(node->father(), sales);
        EXPECT_EQ(node->child(), nullptr);
        EXPECT_EQ(node->personArray(), std::vector<std::string>{person});
    }
    EXPECT_EQ(root->sum(), 0);
    EXPECT_TRUE(root->personArray().empty());
    EXPECT_EQ(tree.rootUnionNode()->child(), nullptr);
}

TEST(KXTreeTest, PathsWithoutFurtherPartsOrWithOddPartsAreFiledAsWritten) {
    const struct {
        const char* label;
        std::string group;
        // Child names from the root down to the node the person lands on.
        std::vector<std::string> chain;
    } cases[] = {
        {"the root word alone", kxTreeTestRoot, {}},
        {"a trailing separator", kxTreeTestRoot + "::", {""}},
        {"an empty part in the middle", kxTreeTestRoot + "::A::::B", {"A", "", "B"}},
        {"a single colon is no separator", kxTreeTestRoot + "::A:B", {"A:B"}},
        {"the root word followed by more text", kxTreeTestRoot + "X::A", {"A"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        KXTree tree;
        tree.OrganizationDictionaryWithGroups({c.group}, "p");
        KXNode* node = tree.rootNode();
        for (const std::string& name : c.chain) {
            ASSERT_EQ(kxTreeTestChildNames(node), std::vector<std::string>{name});
            node = node->child();
            EXPECT_EQ(node->sum(), 1);
        }
        EXPECT_EQ(node->child(), nullptr);
        EXPECT_EQ(node->personArray(), std::vector<std::string>{"p"});
        EXPECT_EQ(tree.rootNode()->sum(), 0);
        EXPECT_EQ(tree.rootUnionNode()->child(), nullptr);
    }
}

TEST(KXTreeTest, OtherTextsAreGroupsOfTheirOwnUnderTheUnionRoot) {
    KXTree tree;
    // One call files the person under every text, directory and other alike.
    tree.OrganizationDictionaryWithGroups({"Friends", kxTreeTestRoot + "::Sales", "Friends"}, "j3");
    tree.OrganizationDictionaryWithGroups({"Golf", "", "Sales"}, "j4");

    KXNode* root = tree.rootUnionNode();
    // A text equal to a department name elsewhere is still a group of its
    // own; an empty text is a group too.
    ASSERT_EQ(kxTreeTestChildNames(root), (std::vector<std::string>{"Sales", "", "Golf", "Friends"}));
    KXNode* friends = root->childNamed("Friends");
    ASSERT_NE(friends, nullptr);
    EXPECT_EQ(friends->sum(), 2);
    EXPECT_EQ(friends->father(), root);
    EXPECT_EQ(friends->personArray(), (std::vector<std::string>{"j3", "j3"}));
    EXPECT_EQ(root->childNamed("Golf")->personArray(), std::vector<std::string>{"j4"});
    EXPECT_EQ(root->sum(), 0);
    ASSERT_EQ(kxTreeTestChildNames(tree.rootNode()), std::vector<std::string>{"Sales"});
    EXPECT_EQ(tree.rootNode()->child()->personArray(), std::vector<std::string>{"j3"});
    // Nothing to file changes nothing.
    EXPECT_TRUE(tree.OrganizationDictionaryWithGroups({}, "j5").empty());
    EXPECT_EQ(root->childNamed("Friends")->sum(), 2);
}

TEST(KXNodeTest, AFreshNodeIsEmpty) {
    KXNode node;
    EXPECT_FALSE(node.isalwayscontact());
    EXPECT_FALSE(node.handle());
    EXPECT_EQ(node.sum(), 0);
    EXPECT_FALSE(node.name());
    EXPECT_TRUE(node.personArray().empty());
    EXPECT_EQ(node.father(), nullptr);
    EXPECT_EQ(node.child(), nullptr);
    EXPECT_EQ(node.brother(), nullptr);
}

TEST(KXNodeTest, ReplacingAChildFreesTheFormerSubtreeAndTakingOneHandsItOver) {
    KXNode root;
    KXNode* first = root.prependChild("a");
    first->prependChild("a1");
    root.prependChild("b");
    ASSERT_EQ(kxTreeTestChildNames(&root), (std::vector<std::string>{"b", "a"}));

    std::unique_ptr<KXNode> taken = root.takeChild();
    EXPECT_EQ(root.child(), nullptr);
    ASSERT_EQ(kxTreeTestChildNames(taken->brother()), std::vector<std::string>{"a1"});

    auto replacement = std::make_unique<KXNode>();
    replacement->setName(std::string("c"));
    replacement->setFather(&root);
    root.setChild(std::move(replacement));
    root.setChild(std::move(taken));
    EXPECT_EQ(kxTreeTestChildNames(&root), (std::vector<std::string>{"b", "a"}));
    root.child()->setBrother(nullptr);
    EXPECT_EQ(kxTreeTestChildNames(&root), std::vector<std::string>{"b"});
}

TEST(KXNodeTest, LongSiblingListsAndDeepChainsAreFreedWithoutExhaustingTheStack) {
    // One recursion per node would overflow the stack long before this.
    constexpr int count = 500'000;
    KXTree tree;
    {
        KXNode* wide = tree.rootUnionNode();
        KXNode* deep = tree.rootNode();
        for (int i = 0; i < count; ++i) {
            wide->prependChild("g");
            deep = deep->prependChild("d");
        }
        EXPECT_EQ(deep->father()->father()->name(), "d");
    }
    tree.rootNode()->setChild(nullptr);
    EXPECT_EQ(tree.rootNode()->child(), nullptr);
    // The union root's children go with the tree.
}
