// The contact search through its index against the per-node test, and the
// id-ordered group and discussion snapshots the other searches walk.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/bridge/xmpptoolkit_search.h"
#include "core/model/discussnode.h"
#include "core/model/groupnode.h"
#include "tests/core/toolkittestsupport.h"

using toolkittest::jidOf;

namespace {

// Checks an indexed search by comparing it with a plain scan: the fixture's helper asks
// `matchesContact` about each listed contact, and `searchContacts` must return the same nodes in
// the same order. The generator functions draw names, numbers, ids and keys from small overlapping
// alphabets, so that random keys hit often. The contact tests create nodes through the toolkit,
// run the queued pinyin jobs, build the organisation tree and then search, changing nodes in
// between so that stale index data would show up as a difference. The last test leaves contacts
// aside and follows the directory's group and discussion snapshots through cache changes.
class ContactSearchTest : public toolkittest::ToolkitFixture {
protected:
    // What the search must give: every listed contact that the node's own
    // test accepts, in list order.
    void expectSameAsPerNodeTest(const std::string& key, bool digitsOnly) {
        // The expected lists are worked out afresh on each call from the nodes as they are now, so
        // the helper can be called again after any change. Nodes must not change on another thread
        // during the call, or the scan and the search could see different states.
        XmppToolkit::NodeArray expectedOrg, expectedFriends;
        for (const auto& node : m_toolkit->orgContacts())
            if (XmppToolkit::matchesContact(key, node, digitsOnly)) expectedOrg.push_back(node);
        for (const auto& node : m_toolkit->friendContacts())
            if (XmppToolkit::matchesContact(key, node, digitsOnly)) expectedFriends.push_back(node);
        XmppToolkit::NodeArray org, friends;
        m_toolkit->searchContacts(key, org, friends, digitsOnly);
        // EXPECT rather than ASSERT: a wrong key is reported with its text and mode, and the
        // remaining keys still run.
        EXPECT_EQ(org, expectedOrg) << "key '" << key << "'" << (digitsOnly ? " (digits)" : "");
        EXPECT_EQ(friends, expectedFriends) << "key '" << key << "'" << (digitsOnly ? " (digits)" : "");
    }
};

// Pieces of names, ids and keys: Chinese characters whose spellings overlap,
// Latin text in both cases, digits.
const char* const kSearchHan[] = {"张", "章", "李", "王", "陈", "刘", "赵", "周", "三", "明", "华", "丽"};
const char* const kSearchLatin[] = {"Zhang", "li", "WANG", "Chen", "Anna", "bob", "O'Neil", "x"};
// The apostrophe is here because "O'Neil" is among the names. As a char array from a literal it
// also holds the closing NUL, so std::size gives 21 for 20 usable characters.
const char kSearchLetters[] = "abcdeghilmnoswxzABZ'";

// Joins one to three parts, about a third of them Latin, for example "张li明". The result is never
// empty; callers that want an empty name choose it themselves.
std::string searchTestName(std::mt19937& rng) {
    std::string name;
    const int parts = 1 + int(rng() % 3);
    for (int i = 0; i < parts; ++i) {
        if (rng() % 3 == 0)
            name += kSearchLatin[rng() % std::size(kSearchLatin)];
        else
            name += kSearchHan[rng() % std::size(kSearchHan)];
    }
    return name;
}

// One number in eight is missing. The others are "13" plus zero to nine digits from 0 to 3, so 2
// to 11 characters long. The digits of the keys come from the same range.
OptionalText searchTestDigits(std::mt19937& rng) {
    if (rng() % 8 == 0) return std::nullopt;
    std::string digits = "13";
    const int length = int(rng() % 10);  // also shorter than a key
    for (int i = 0; i < length; ++i) digits += char('0' + rng() % 4);
    return digits;
}

// Half of the ids take the modulo, so they repeat across contacts: 7 and 307 can both become "u7",
// and one key then has to find several nodes.
OptionalText searchTestUserid(std::mt19937& rng, int i) {
    switch (rng() % 6) {
    case 0: return std::nullopt;
    case 1: return std::string();
    case 2: return "U" + std::to_string(i);  // ids are compared as they are
    default: return "u" + std::to_string(i % 300);
    }
}

// Keys of 1 to 4 characters: letters, digits, Chinese characters, mixed.
std::string searchTestKey(std::mt19937& rng) {
    std::string key;
    const int length = 1 + int(rng() % 4);
    // Kinds 0 to 2 fix one alphabet for the whole key; kind 3 picks an alphabet anew for each
    // character. The length counts characters, so a Chinese key is longer in bytes.
    const int kind = int(rng() % 4);
    for (int i = 0; i < length; ++i) {
        const int pick = kind == 3 ? int(rng() % 3) : kind;
        // The subtraction keeps the literal's closing NUL out of the keys; NUL bytes have their
        // own test below.
        if (pick == 0)
            key += kSearchLetters[rng() % (std::size(kSearchLetters) - 1)];
        else if (pick == 1)
            key += char('0' + rng() % 4);
        else
            key += kSearchHan[rng() % std::size(kSearchHan)];
    }
    return key;
}

TEST_F(ContactSearchTest, FindsWhatThePerNodeTestFindsThroughRenamesNumberChangesAndNewRosters) {
    constexpr int kContacts = 3000;
    // A fixed seed makes each run draw the same contacts, keys and changes, so a failing round can
    // be repeated. Adding or removing a draw anywhere shifts everything after it.
    std::mt19937 rng(20261212);
    std::vector<std::shared_ptr<BaseNode>> nodes;
    const auto addContact = [&](int i) {
        std::vector<std::string> groups;
        // 0 gives the enterprise group alone, 1 gives both groups, 2 and 3 give Friends alone. A
        // contact with both can be expected in both result lists.
        const int where = int(rng() % 5);
        if (where <= 1) groups.push_back("Enterprise Address List(Reserve)::D" + std::to_string(i % 7));
        if (where >= 1 && where <= 3) groups.push_back("Friends::F" + std::to_string(i % 3));
        auto node = contact("c" + std::to_string(i), groups);  // where 4: ungrouped
        // One contact in ten keeps the name it was created with, and about one in twenty of the
        // others gets an empty one.
        if (rng() % 10 != 0) node->setShowname(rng() % 20 == 0 ? std::string() : searchTestName(rng));
        node->setMobi(searchTestDigits(rng));
        node->setUserid(searchTestUserid(rng, i));
        nodes.push_back(node);
    };
    for (int i = 0; i < kContacts; ++i) addContact(i);
    runPinyinJobs();
    m_toolkit->buildOrganisationTree();

    const auto typeKeys = [&] {
        for (int k = 0; k < 20; ++k) {
            const std::string key = searchTestKey(rng);
            expectSameAsPerNodeTest(key, rng() % 2 == 0);
        }
    };
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        typeKeys();
        // Changes between the keystrokes: renames whose pinyin jobs run
        // after some keys, in some rounds only (searches meanwhile see the
        // old spellings), new
        // numbers and ids, numbers filled from a card, maps set directly,
        // and in some rounds new contacts with a new tree.
        for (int change = 0; change < 60; ++change) {
            const auto& node = nodes[rng() % nodes.size()];
            switch (rng() % 6) {
            case 0:
            case 1: node->setShowname(searchTestName(rng)); break;
            case 2: node->setMobi(searchTestDigits(rng)); break;
            // The argument stands in for the contact's index: 412 can give "U412" or "u112", so
            // ids also move onto values that other contacts hold.
            case 3: node->setUserid(searchTestUserid(rng, int(rng() % 1000))); break;
            case 4: {
                auto card = BaseNode::initLeaf();
                card->setMobi(searchTestDigits(rng));
                // The old number goes first, so a number found on the node after the card is
                // applied came from the card. The card itself may have none.
                node->setMobi(std::nullopt);
                node->updateNodeVcardInfo(card);
                break;
            }
            default:
                // The spellings are set without a rename, so they need not agree with the show
                // name.
                node->setPinyinMap(platform::Dictionary{{"PinyinFull", platform::Array{std::string("zhangsan")}},
                                                        {"PinyinFirst", platform::Array{std::string("zs")}}});
            }
        }
        typeKeys();
        // Rounds 2, 5, 8 and 11 skip the jobs, so the opening keys of rounds 3, 6 and 9 are typed
        // while renames still wait for their spellings.
        if (round % 3 != 2) runPinyinJobs();
        if (round % 4 == 3) {
            // Happens in rounds 3, 7 and 11. Using the current size as the index continues the
            // numbering (3000, 3001 and so on), so new contacts do not reuse an earlier name. They
            // are added after the job run above, so the searches below meet them with their pinyin
            // jobs still waiting.
            for (int i = 0; i < 200; ++i) addContact(int(nodes.size()));
            m_toolkit->buildOrganisationTree();
        }
        // A single change after a search is seen by the next one.
        expectSameAsPerNodeTest("zhang", false);
        // The new id begins with the key just searched, for example "zhang7" in round 7, so
        // results or index data kept from that search could lack this node.
        nodes[rng() % nodes.size()]->setUserid(std::string("zhang") + std::to_string(round));
        expectSameAsPerNodeTest("zhang", false);
        auto card = BaseNode::initLeaf();
        card->setMobi("1399" + std::to_string(round));
        const auto& unnumbered = nodes[rng() % nodes.size()];
        unnumbered->setMobi(std::nullopt);
        // Searching between the removal and the card makes the card's number a change of its own;
        // without this search the two steps could be noticed as one.
        expectSameAsPerNodeTest("139", true);
        unnumbered->updateNodeVcardInfo(card);
        expectSameAsPerNodeTest("139", true);
    }
}

TEST_F(ContactSearchTest, KeysAtTheEdgesMatchLikeThePerNodeTest) {
    auto a = contact("a", {"Enterprise Address List(Reserve)::D"});
    auto b = contact("b", {"Friends"});
    auto c = contact("c", {"Friends"});
    a->setShowname("Zhang San");
    a->setMobi("13800001111");
    a->setUserid("zs01");
    // The explicit length is needed: built from the literal alone, the string would end at the NUL
    // and be just "bo".
    b->setShowname(std::string("bo\0b", 4));  // a name holding a NUL byte
    b->setUserid("bob");
    c->setShowname("");  // an empty name: only the prefix tests
    c->setMobi("1380");
    c->setUserid(std::string("c\0d", 3));
    runPinyinJobs();
    m_toolkit->buildOrganisationTree();
    // The keys sit at boundaries: "g s" spans the space in "Zhang San", "138000011112" is one
    // digit longer than a's number, "s0" lies inside "zs01" but not at its start, and the keys
    // with a NUL reach into b's name and c's id.
    const std::string keys[] = {"z",
                                "ZH",
                                "g s",
                                "zs",
                                "138",
                                "13800001111",
                                "138000011112",
                                std::string("\0", 1),
                                std::string("o\0", 2),
                                std::string("c\0", 2),
                                "san",
                                "SAN",
                                "bo",
                                "s0"};
    for (const std::string& key : keys)
        for (bool digitsOnly : {false, true}) expectSameAsPerNodeTest(key, digitsOnly);
    XmppToolkit::NodeArray org, friends;
    // Stated directly instead of through the per-node test: an empty key finds nobody, even in
    // digits mode.
    m_toolkit->searchContacts("", org, friends, true);
    EXPECT_TRUE(org.empty() && friends.empty());
}

TEST_F(ContactSearchTest, IndexIsMadeAgainOnlyWhenASearchedTextOrAListChanges) {
    auto node = contact("a", {"Friends"});
    node->setShowname("Anna");
    node->setMobi("13800001111");
    m_toolkit->buildOrganisationTree();
    runPinyinJobs();  // also those of the tree's group nodes
    const auto org = std::make_shared<const XmppToolkit::NodeArray>(m_toolkit->orgContacts());
    const auto friends = std::make_shared<const XmppToolkit::NodeArray>(m_toolkit->friendContacts());
    const ContactSearchIndex index(org, friends, BaseNode::searchGeneration());
    struct Case {
        const char* change;
        std::function<void()> apply;
        bool moves;
    };
    // The order matters, because all cases act on one node and each starts from the state the
    // previous one left. "its pinyin job" needs the rename just before it, and "mobile removed"
    // needs the number still set.
    const Case cases[] = {
        {"same name again", [&] { node->setShowname("Anna"); }, false},
        {"same mobile again", [&] { node->setMobi("13800001111"); }, false},
        {"presence", [&] { node->setPresence(1); }, false},
        {"signature", [&] { node->setSignature("busy"); }, false},
        {"pinyin job of the same name", [&] { runPinyinJobs(); }, false},
        {"rename", [&] { node->setShowname("Anne"); }, true},
        {"its pinyin job", [&] { runPinyinJobs(); }, true},
        {"new user id", [&] { node->setUserid("anne"); }, true},
        {"mobile removed", [&] { node->setMobi(std::nullopt); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        // The counter belongs to the class, not to one node, so it is read right before the
        // change. The check asks whether it moved, not by how much.
        const std::uint64_t before = BaseNode::searchGeneration();
        c.apply();
        EXPECT_EQ(BaseNode::searchGeneration() != before, c.moves);
    }
    EXPECT_FALSE(
        index.isCurrent(org, std::make_shared<const XmppToolkit::NodeArray>(*friends), BaseNode::searchGeneration()));
}

// Keystrokes on one thread while another renames contacts, installs their
// pinyin maps and changes their numbers (meaningful under ThreadSanitizer);
// once both are done the search agrees with the nodes again.
TEST_F(ContactSearchTest, SearchesRaceChangesToTheContactsTheyRead) {
    std::vector<std::shared_ptr<BaseNode>> nodes;
    for (int i = 0; i < 200; ++i) {
        nodes.push_back(contact("c" + std::to_string(i), {i % 2 ? "Friends" : "Enterprise Address List(Reserve)::D"}));
        nodes.back()->setShowname(kSearchHan[i % std::size(kSearchHan)]);
    }
    runPinyinJobs();
    m_toolkit->buildOrganisationTree();
    std::atomic<bool> stop{false};
    std::thread typist([&] {
        const char* const keys[] = {"z", "zh", "138", "u1", "li"};
        // Five keys against two modes: within ten searches each key is used in both, "138" for
        // example at n = 2 with digits only and at n = 7 without. The results are dropped, since
        // the contacts change meanwhile and there is nothing stable to compare with.
        for (std::size_t n = 0; !stop.load(); ++n) {
            XmppToolkit::NodeArray org, friends;
            m_toolkit->searchContacts(keys[n % std::size(keys)], org, friends, n % 2 == 0);
        }
    });
    std::mt19937 rng(5);
    for (int change = 0; change < 400; ++change) {
        const auto& node = nodes[rng() % nodes.size()];
        node->setShowname(kSearchHan[rng() % std::size(kSearchHan)]);
        node->setMobi("138" + std::to_string(rng() % 100));
        node->setUserid("u" + std::to_string(rng() % 50));
        // Runs the jobs in 40 of the 400 steps, so the typist also searches while renames are
        // waiting for their spellings.
        if (change % 10 == 0) runPinyinJobs();
    }
    runPinyinJobs();
    stop = true;
    // The thread uses `stop` by reference and must be joined before both go out of scope;
    // destroying a joinable std::thread ends the program.
    typist.join();
    for (const char* key : {"z", "zh", "138", "u1", "li"})
        for (bool digitsOnly : {false, true}) expectSameAsPerNodeTest(key, digitsOnly);
}

TEST_F(ContactSearchTest, GroupAndDiscussionSnapshotsFollowEveryCacheChangeInIdOrder) {
    const auto group = [](const std::string& id) {
        auto node = GroupNode::init();
        node->setGroupid(id);
        return node;
    };
    const auto discussion = [](const std::string& id) {
        auto node = DiscussNode::init();
        node->setDiscussid(id);
        return node;
    };
    // Fetches the snapshot anew on each call, so every check below sees the cache as the last
    // change left it.
    const auto groupIds = [&] {
        std::vector<std::string> ids;
        for (const auto& node : *m_toolkit->directory().groupsInIdOrder()) ids.push_back(node->groupid().value_or("?"));
        return ids;
    };
    const auto discussionIds = [&] {
        std::vector<std::string> ids;
        for (const auto& node : *m_toolkit->directory().discussionsInIdOrder())
            ids.push_back(node->discussid().value_or("?"));
        return ids;
    };
    using Ids = std::vector<std::string>;

    // The list and the map are given two separate nodes with the same id, and the snapshot must
    // still show g2 once.
    m_toolkit->directory().setGroups({group("g2")}, {{"g2", group("g2")}});
    EXPECT_EQ(groupIds(), (Ids{"g2"}));
    // g1 arrives after g2 but must come first: the order is by id, not by arrival. Changes are
    // made through both the toolkit and its directory, and either way must show in the snapshot.
    m_toolkit->addGroup(group("g1"));
    EXPECT_EQ(groupIds(), (Ids{"g1", "g2"}));
    m_toolkit->directory().addGroupIfAbsent(group("g3"));
    EXPECT_EQ(groupIds(), (Ids{"g1", "g2", "g3"}));
    m_toolkit->removeGroup("g2");
    EXPECT_EQ(groupIds(), (Ids{"g1", "g3"}));
    const auto held = m_toolkit->directory().groupsInIdOrder();
    m_toolkit->directory().setGroups({}, {});
    EXPECT_EQ(groupIds(), Ids{});
    EXPECT_EQ(held->size(), 2u);  // a snapshot taken before stays as it was

    // The list is empty and d2 is in the map alone, so its appearance shows that the snapshot
    // follows the map.
    m_toolkit->directory().setDiscussions({}, {{"d2", discussion("d2")}});
    EXPECT_EQ(discussionIds(), (Ids{"d2"}));
    m_toolkit->addDiscussion(discussion("d3"));
    EXPECT_EQ(discussionIds(), (Ids{"d2", "d3"}));
    auto replacement = discussion("d1");
    m_toolkit->directory().enterDiscussion(replacement);
    EXPECT_EQ(discussionIds(), (Ids{"d1", "d2", "d3"}));
    // Checks the pointer as well as the id: the snapshot hands out the very node that was entered,
    // not a copy.
    EXPECT_EQ(m_toolkit->directory().discussionsInIdOrder()->front(), replacement);
    m_toolkit->directory().removeDiscussion("d2");
    EXPECT_EQ(discussionIds(), (Ids{"d1", "d3"}));
}

}  // namespace
