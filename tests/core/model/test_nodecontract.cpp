// The shared pieces of the model objects: pinyin search keys, the search
// test, the ordering and the pinyin job.
#include "core/model/nodecontract.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/core/model/modeltestsupport.h"

namespace {

// The least an owner of a pinyin map needs for PinyinSearchKeys::schedule.
struct Owner {
    PinyinSearchKeys keys;
    void setPinyinMap(platform::Dictionary map) { keys.setPinyinMap(std::move(map)); }
};

}  // namespace

TEST(PinyinSearchKeys, ListsAreSnapshotsOfTheTextsOfTheirEntry) {
    PinyinSearchKeys keys;
    EXPECT_TRUE(keys.pinyinMap().empty());
    EXPECT_TRUE(keys.pinyin().empty());

    keys.setPinyinMap(pinyinMapOf({"zhangsan", "zhangshen"}, {"zs"}));
    const std::vector<std::string> full = keys.pinyin();
    keys.setPinyinMap(pinyinMapOf({"lisi"}, {"ls"}));
    EXPECT_EQ(full, (std::vector<std::string>{"zhangsan", "zhangshen"}));
    EXPECT_EQ(keys.pinyin(), std::vector<std::string>{"lisi"});
    EXPECT_EQ(keys.pinyinFirst(), std::vector<std::string>{"ls"});
    EXPECT_EQ(keys.pinyinMap(), pinyinMapOf({"lisi"}, {"ls"}));

    // Entries of the wrong shape read as empty lists; stray non-texts are skipped.
    keys.setPinyinMap({{"PinyinFull", platform::Value("zhangsan")},
                       {"PinyinFirst", platform::Array{platform::Value(7), platform::Value("zs")}}});
    EXPECT_TRUE(keys.pinyin().empty());
    EXPECT_EQ(keys.pinyinFirst(), std::vector<std::string>{"zs"});
}

TEST(PinyinSearchKeys, SearchOrderAndCaseRules) {
    struct Case {
        OptionalText name;
        std::vector<std::string> full, first;
        OptionalText key;
        bool testName;
        bool hit;
    };
    const std::vector<std::string> zhangsan{"zhangsan"}, zs{"zs"}, tom{"Tom"}, none{};
    const Case cases[] = {
        {"张三", zhangsan, zs, "zs", true, true},
        {"张三", zhangsan, zs, "zhang", true, true},
        {"张三", zhangsan, zs, "san", true, true},
        {"张三", zhangsan, zs, "gsa", true, true},  // across syllables
        {"张三", zhangsan, zs, "ZS", true, false},  // readings compare case-sensitively
        {"张三", zhangsan, zs, "Zhang", true, false},
        {"张三", zhangsan, zs, "张", true, true},  // the name itself
        {"张三", zhangsan, zs, "", true, false},
        {"张三", zhangsan, zs, std::nullopt, true, false},
        {"Tom", tom, tom, "om", true, true},
        {"Tom", none, none, "tom", true, true},  // only the lower-cased name ignores case
        {"Tom", none, none, "TOM", true, true},
        {"Tom", none, none, "x", true, false},
        // A cleared name refuses every key, unless the caller skips that test
        // (then the map of the earlier name still answers).
        {"", zhangsan, zs, "zs", true, false},
        {std::nullopt, zhangsan, zs, "zs", true, false},
        {"", zhangsan, zs, "zs", false, true},
        {std::nullopt, none, none, "zs", false, false},
        {"", zhangsan, zs, "", false, false},
    };
    for (const Case& c : cases) {
        PinyinSearchKeys keys;
        keys.setPinyinMap(pinyinMapOf(c.full, c.first));
        EXPECT_EQ(keys.isHitKey(c.key, c.name, c.testName), c.hit)
            << "name " << c.name.value_or("(absent)") << ", key " << c.key.value_or("(absent)") << ", testName "
            << c.testName;
    }
}

TEST(PinyinSearchKeys, JobInstallsOnlyIntoALiveOwnerInPostingOrder) {
    auto queue = platform::ManualQueue::create("test.pinyin.contract");
    auto owner = std::make_shared<Owner>();
    owner->keys.setPinyinMap(pinyinMapOf({"old"}, {"o"}));

    PinyinSearchKeys::schedule(std::weak_ptr<Owner>(owner), OptionalText("Ann"), queue);
    PinyinSearchKeys::schedule(std::weak_ptr<Owner>(owner), OptionalText(""), queue);
    EXPECT_EQ(owner->keys.pinyin(), std::vector<std::string>{"old"});  // nothing ran yet
    EXPECT_EQ(queue->runPending(), 2u);
    EXPECT_TRUE(owner->keys.pinyinMap().empty());  // the later, empty name won

    // The job holds the owner weakly: it neither keeps it alive nor installs into it.
    PinyinSearchKeys::schedule(std::weak_ptr<Owner>(owner), OptionalText("Bob"), queue);
    std::weak_ptr<Owner> watch = owner;
    owner.reset();
    EXPECT_TRUE(watch.expired());
    EXPECT_EQ(queue->runPending(), 1u);

    // No queue, no job.
    auto other = std::make_shared<Owner>();
    PinyinSearchKeys::schedule(std::weak_ptr<Owner>(other), OptionalText("Ann"), nullptr);
    EXPECT_TRUE(other->keys.pinyinMap().empty());
    queue->stop();
}

TEST(CompareOrderingTexts, CaseBlindBytewiseWithAbsentAsEmpty) {
    struct Case {
        OptionalText mine, theirs;
        int result;
    };
    const Case cases[] = {
        {"abc", "ABD", -1},
        {"Abc", "aBC", 0},
        {"b", "A", 1},
        {"", "a", -1},
        // Absent orders as the empty text on both sides.
        {std::nullopt, "a", -1},
        {"a", std::nullopt, 1},
        {std::nullopt, "", 0},
        {std::nullopt, std::nullopt, 0},
        // Bytes above 0x7f order after ASCII and are not case-folded.
        {"z", "\xc3\xa9", -1},
        {"\xc3\x89", "\xc3\xa9", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(compareOrderingTexts(c.mine, c.theirs), c.result)
            << c.mine.value_or("(absent)") << " vs " << c.theirs.value_or("(absent)");
}

TEST(CompareOrderingTexts, IsAStrictWeakOrderingSoSortingIsConsistent) {
    const std::vector<OptionalText> texts = {"b", std::nullopt, "A", "", "a", std::nullopt, "B", "c", "", "ab"};
    auto less = [](const OptionalText& x, const OptionalText& y) { return compareOrderingTexts(x, y) < 0; };
    auto equivalent = [&](const OptionalText& x, const OptionalText& y) { return !less(x, y) && !less(y, x); };
    for (const auto& x : texts) {
        EXPECT_FALSE(less(x, x));
        for (const auto& y : texts) {
            EXPECT_EQ(compareOrderingTexts(x, y), -compareOrderingTexts(y, x));
            for (const auto& z : texts) {
                if (less(x, y) && less(y, z)) {
                    EXPECT_TRUE(less(x, z));
                }
                if (equivalent(x, y) && equivalent(y, z)) {
                    EXPECT_TRUE(equivalent(x, z));
                }
            }
        }
    }
    std::vector<OptionalText> sorted = texts;
    std::stable_sort(sorted.begin(), sorted.end(), less);
    const std::vector<OptionalText> expected = {std::nullopt, "", std::nullopt, "", "A", "a", "ab", "b", "B", "c"};
    EXPECT_EQ(sorted, expected);
}

TEST(LowercaseText, FoldsAsciiLettersOnly) {
    EXPECT_EQ(lowercaseText("AbC-Z@[`"), "abc-z@[`");
    EXPECT_EQ(lowercaseText("\xc3\x89t\xc3\xa9"), "\xc3\x89t\xc3\xa9");
    EXPECT_EQ(lowercaseText(std::string("A\0B", 3)), std::string("a\0b", 3));
}
