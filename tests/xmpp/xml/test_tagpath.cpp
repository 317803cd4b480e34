#include "xmpp/xml/tag.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

using xmpp::Tag;
using xmpp::TagList;

namespace {

// "iq" with one child "query", which holds two "item" children: the first
// with jid='x', the second without attributes.
class TagPath : public ::testing::Test {
protected:
    void SetUp() override {
        iq = std::make_unique<Tag>("iq");
        query = new Tag(iq.get(), "query", "");
        item1 = new Tag(query, "item", "jid", "x");
        item2 = new Tag(query, "item", "");
        names = {{iq.get(), "iq"}, {query, "query"}, {item1, "item1"}, {item2, "item2"}};
    }

    Tag* byName(const std::string& name) const {
        for (const auto& [tag, label] : names) {
            if (label == name) return tag;
        }
        return nullptr;
    }

    // The labels of the selected tags, in order; "?" for a tag outside the tree.
    std::vector<std::string> labels(const TagList& tags) const {
        std::vector<std::string> out;
        for (Tag* tag : tags) {
            auto it = names.find(tag);
            out.push_back(it == names.end() ? "?" : it->second);
        }
        return out;
    }

    std::unique_ptr<Tag> iq;
    Tag* query = nullptr;
    Tag* item1 = nullptr;
    Tag* item2 = nullptr;
    std::map<Tag*, std::string> names;
};

struct PathCase {
    const char* context;
    const char* expression;
    std::vector<std::string> expected;
};

TEST_F(TagPath, SelectsByTheQueryRules) {
    const PathCase cases[] = {
        // The first step tests the context tag itself.
        {"iq", "iq/query/item", {"item1", "item2"}},
        {"query", "iq/query/item", {}},
        {"query", "query/item", {"item1", "item2"}},
        {"iq", "query", {}},
        {"iq", "iq", {"iq"}},
        {"iq", "*", {"iq"}},
        {"iq", ".", {"iq"}},
        {"iq", "iq/query/*", {"item1", "item2"}},
        // Attribute predicates and comparisons.
        {"iq", "iq/query/item[@jid]", {"item1"}},
        {"iq", "iq/query/item[@*]", {"item1"}},
        {"iq", "iq/query/item[@jid='x']", {"item1"}},
        {"iq", "iq/query/item['x'=@jid]", {"item1"}},
        {"iq", "iq/query/item[@jid='y']", {}},
        {"iq", "iq/query/item[@jid=@jid]", {"item1"}},
        {"iq", "iq/query/item[@other=@other]", {}},
        {"iq", "iq/query/item['a'='a']", {"item1", "item2"}},
        {"iq", "iq/query/item['a'='b']", {}},
        {"iq", "iq/query/item[@jid>'a']", {}},
        // Positions count within each step's own results.
        {"iq", "iq/query/item[1]", {"item1", "item2"}},
        {"iq", "iq/query/item[2]", {}},
        {"iq", "iq/query/item[0]", {}},
        {"iq", "iq/query/item[99999999999999999999999]", {}},
        {"iq", "iq/query/item[@jid][1]", {"item1"}},
        {"iq", "iq/query/item[1+1]", {}},
        // Descendants, absolute paths, parents.
        {"iq", "//item", {"item1", "item2"}},
        {"iq", "//item[@jid]", {"item1"}},
        {"iq", "//*", {"iq", "query", "item1", "item2"}},
        {"query", "//item", {"item1", "item2"}},
        {"iq", "/", {}},
        {"iq", "//", {}},
        {"item1", "/iq/query", {"query"}},
        {"item2", "/iq", {"iq"}},
        {"iq", "iq/query/item/..", {"query"}},
        {"iq", "iq/query/..", {"query"}},
        {"iq", "iq/..", {"iq"}},
        {"iq", "..", {}},
        {"query", "..", {"iq"}},
        // Element predicates test the context tag's own name.
        {"iq", "iq/query[item]", {}},
        {"iq", "iq/query[*]", {"query"}},
        {"iq", "iq/query[query]", {"query"}},
        {"iq", "iq/query[query|item]", {"query"}},
        // Unions and parenthesised steps.
        {"iq", "iq|query", {"iq"}},
        {"iq", "query|iq|*", {"iq"}},
        {"iq", "(iq)", {"iq"}},
        {"iq", "iq(query)", {"query"}},
        // Malformed input ends the compilation early or selects nothing.
        {"iq", "iq]garbage/query", {"iq"}},
        {"iq", "[@jid]iq", {"iq"}},
        {"iq", "", {}},
        {"iq", "]", {}},
        {"iq", "[[[", {}},
        {"iq", "((", {}},
        {"iq", "'unterminated", {}},
        {"iq", "iq/query/item[@jid='x", {}},
        {"iq", "a[", {}},
        {"iq", "iq[", {"iq"}},
        {"iq", "@", {}},
        {"iq", "@jid", {}},
        {"iq", "|", {}},
        {"iq", "=", {}},
        {"iq", "+", {}},
        {"iq", "<>", {}},
        {"iq", "''", {}},
        {"iq", "iq[@jid=]", {}},
        {"iq", "iq[=x]", {}},
        {"iq", "iq[@]", {"iq"}},
        {"iq", "///", {}},
        {"iq", "..//..", {}},
        {"iq", "\\'", {}},
    };
    for (const PathCase& c : cases) {
        Tag* context = byName(c.context);
        ASSERT_NE(context, nullptr);
        EXPECT_EQ(labels(context->selectAll(c.expression)), c.expected) << "on " << c.context << ": " << c.expression;
    }
}

TEST_F(TagPath, SelectFirstGivesTheFirstOrNull) {
    EXPECT_EQ(iq->selectFirst("iq/query/item"), item1);
    EXPECT_EQ(iq->selectFirst("iq/query/item[@jid='y']"), nullptr);
    EXPECT_EQ(iq->selectFirst("[[["), nullptr);
}

TEST_F(TagPath, EscapedQuoteStaysInTheLiteral) {
    Tag* odd = new Tag(query, "item", "jid", "it's");
    names[odd] = "odd";
    EXPECT_EQ(labels(iq->selectAll("iq/query/item[@jid='it\\'s']")), std::vector<std::string>{"odd"});
    // Without the backslash the quote ends the literal.
    EXPECT_TRUE(iq->selectAll("iq/query/item[@jid='it's']").empty());
    // A backslash before anything else is an ordinary character.
    Tag* slash = new Tag(query, "item", "jid", "a\\b");
    names[slash] = "slash";
    EXPECT_EQ(labels(iq->selectAll("iq/query/item[@jid='a\\b']")), std::vector<std::string>{"slash"});
}

TEST_F(TagPath, QueryLeavesTheTreeUnchanged) {
    const std::string before = iq->toXml();
    iq->selectAll("iq/query/item[@jid='x'][1]/..");
    iq->selectAll("//item[item|query]");
    EXPECT_EQ(iq->toXml(), before);
    EXPECT_EQ(item1->parent(), query);
    EXPECT_EQ(query->childList().size(), 2u);
}

TEST_F(TagPath, NestingIsBounded) {
    // Each "[*" predicate tests the context's own name, so any depth matches
    // until the bound is passed.
    auto nested = [](int depth) {
        std::string s = "iq";
        for (int i = 0; i < depth; ++i) s += "[*";
        return s + std::string(static_cast<size_t>(depth), ']');
    };
    EXPECT_EQ(labels(iq->selectAll(nested(64))), std::vector<std::string>{"iq"});
    EXPECT_TRUE(iq->selectAll(nested(65)).empty());
    auto repeated = [](const std::string& part, int times) {
        std::string s = "iq";
        for (int i = 0; i < times; ++i) s += part;
        return s;
    };
    EXPECT_EQ(labels(iq->selectAll(repeated("|iq", 100))), std::vector<std::string>{"iq"});
    EXPECT_EQ(labels(iq->selectAll(repeated("[1]", 100))), std::vector<std::string>{"iq"});

    const std::string hostile[] = {
        std::string(200000, '['),
        std::string(200000, '('),
        [] {
            std::string s;
            for (int i = 0; i < 50000; ++i) s += "(a=b)";
            return s;
        }(),
        [] {
            std::string s = "iq";
            for (int i = 0; i < 100000; ++i) s += "/x";
            return s;
        }(),
        [] {
            std::string s = "iq";
            for (int i = 0; i < 100000; ++i) s += "|iq";
            return s;
        }(),
        [] {
            std::string s = "iq";
            for (int i = 0; i < 100000; ++i) s += "[1]";
            return s;
        }(),
        [] {
            std::string s = "iq";
            for (int i = 0; i < 100000; ++i) s += "/..";
            return s;
        }(),
        "'" + std::string(200000, 'a'),
        // Few enough tokens, but a token tree deeper than the bound; each of
        // these would select "iq" otherwise.
        repeated("|iq", 1000),
        repeated("[1]", 1000),
    };
    for (const std::string& expression : hostile)
        EXPECT_TRUE(iq->selectAll(expression).empty()) << expression.substr(0, 20);
}

TEST(TagPathLimits, DeepTreesAndLongPathsWithinTheBound) {
    // A chain of 200 nested elements is walked by a 200-step path; deeper
    // trees are still searched by descendants without recursion.
    auto root = std::make_unique<Tag>("n");
    Tag* leaf = root.get();
    for (int i = 1; i < 200; ++i) leaf = new Tag(leaf, "n", "");
    std::string path = "n";
    for (int i = 1; i < 200; ++i) path += "/n";
    EXPECT_EQ(root->selectAll(path), TagList{leaf});

    Tag* deep = leaf;
    for (int i = 0; i < 100000; ++i) deep = new Tag(deep, "d", "");
    new Tag(deep, "target", "");
    EXPECT_EQ(root->selectAll("//target").size(), 1u);
    // Handing an absolute query to the root does not recurse either.
    EXPECT_EQ(deep->selectAll("/n"), TagList{root.get()});
    // Tear the chain down without the destructor's recursion.
    std::vector<Tag*> pending(leaf->childList().begin(), leaf->childList().end());
    leaf->childList().clear();
    while (!pending.empty()) {
        Tag* t = pending.back();
        pending.pop_back();
        pending.insert(pending.end(), t->childList().begin(), t->childList().end());
        t->childList().clear();
        delete t;
    }
}

TEST(TagPathLimits, LargeResultsAndRunawayQueries) {
    Tag roster("query");
    for (int i = 0; i < 20000; ++i) new Tag(&roster, "item", "jid", std::to_string(i));
    EXPECT_EQ(roster.selectAll("//item").size(), 20000u);
    EXPECT_EQ(roster.selectAll("query/item[@jid='19999']").size(), 1u);

    // Nested descendant steps multiply the work (a path of k "//" steps down
    // a chain of n elements has about n^k ways to match); past the budget
    // the query gives up and selects nothing instead of running for hours.
    Tag chain("a");
    Tag* end = &chain;
    for (int i = 0; i < 60; ++i) end = new Tag(end, "a", "");
    EXPECT_EQ(chain.selectAll("//*//*").size(), 60u);
    EXPECT_TRUE(chain.selectAll("//*//*//*//*//*//*//*//*").empty());
}

}  // namespace
