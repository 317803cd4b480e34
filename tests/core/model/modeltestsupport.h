#pragma once
// Tables shared by the tests of the group, discussion and application models:
// the search test and the ordering work the same way over each record's
// naming field, so one table checks them all.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/model/nodecontract.h"
#include "platform/value.h"

inline platform::Dictionary pinyinMapOf(const std::vector<std::string>& full, const std::vector<std::string>& first) {
    platform::Array fullList(full.begin(), full.end());
    platform::Array firstList(first.begin(), first.end());
    return {{"PinyinFull", fullList}, {"PinyinFirst", firstList}};
}

// The keys of a dictionary form.
inline std::set<std::string> keysOf(const platform::Dictionary& form) {
    std::set<std::string> keys;
    for (const auto& entry : form) keys.insert(entry.first);
    return keys;
}

// A group or discussion member with its JID and nickname.
template <class Member>
std::shared_ptr<Member> memberOf(OptionalText jid, OptionalText nick) {
    auto m = Member::init();
    m->setJid(std::move(jid));
    m->setNick(std::move(nick));
    return m;
}

// The search test over a naming field. The record's pinyin map is installed
// by hand, so the job its naming setter posts must not run meanwhile.
// `testsEmptyName` is false for records that skip the empty-name refusal.
template <class Record, class SetName>
void expectHitKeyTable(SetName setName, bool testsEmptyName) {
    struct Case {
        OptionalText name;
        std::vector<std::string> full, first;
        OptionalText key;
        bool hit;
    };
    const std::vector<std::string> zhangsan{"zhangsan"}, zs{"zs"}, tom{"Tom"};
    const std::vector<Case> cases = {
        // Substrings of the full spelling and of the initials, across syllables.
        {"张三", zhangsan, zs, "zs", true},
        {"张三", zhangsan, zs, "zhang", true},
        {"张三", zhangsan, zs, "san", true},
        {"张三", zhangsan, zs, "gsa", true},
        // Readings are lower case and compared as they are.
        {"张三", zhangsan, zs, "ZS", false},
        {"张三", zhangsan, zs, "Zhang", false},
        {"张三", zhangsan, zs, "三", true},
        {"张三", zhangsan, zs, "", false},
        {"张三", zhangsan, zs, std::nullopt, false},
        {"Tom", tom, tom, "Tom", true},
        {"Tom", tom, tom, "om", true},
        // Only the lower-cased name ignores case.
        {"Tom", tom, tom, "tom", true},
        {"Tom", tom, tom, "TOM", true},
        {"Tom", tom, tom, "x", false},
        // A cleared name with the map of an earlier one still in place.
        {"", zhangsan, zs, "zs", !testsEmptyName},
        {std::nullopt, zhangsan, zs, "zs", !testsEmptyName},
        {"", zhangsan, zs, "", false},
    };
    for (const Case& c : cases) {
        auto record = Record::init();
        setName(*record, c.name);
        record->setPinyinMap(pinyinMapOf(c.full, c.first));
        EXPECT_EQ(record->isHitKey(c.key), c.hit)
            << "name " << c.name.value_or("(absent)") << ", key " << c.key.value_or("(absent)");
    }
}

// The ordering over a naming field: case-blind, and an absent field orders
// as the empty text on either side so sorting stays consistent.
template <class Record, class SetName>
void expectCompareTable(SetName setName) {
    struct Case {
        OptionalText mine, theirs;
        int result;
    };
    const std::vector<Case> cases = {
        {"abc", "ABD", -1},      {"Abc", "aBC", 0},      {"b", "A", 1},
        {std::nullopt, "a", -1}, {"a", std::nullopt, 1}, {std::nullopt, std::nullopt, 0},
        {std::nullopt, "", 0},
    };
    for (const Case& c : cases) {
        auto mine = Record::init();
        auto theirs = Record::init();
        setName(*mine, c.mine);
        setName(*theirs, c.theirs);
        EXPECT_EQ(mine->compare(*theirs), c.result)
            << c.mine.value_or("(absent)") << " vs " << c.theirs.value_or("(absent)");
    }
}
