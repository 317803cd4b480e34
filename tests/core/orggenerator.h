#pragma once
// A made-up organisation for directory tests and benchmarks: departments
// several levels deep under the enterprise root with "$" sort numbers,
// people with Chinese and Latin names, one to three group paths each
// (departments, personal groups, frequent contacts), the service's item
// attributes, every subscription, and a vCard each (TITLE, TEL, ORGPATH,
// DESC). The same shape and seed always give the same organisation.
//
// The people are in JID order, the order of the roster map, so a test can
// say where the directory puts them. orgservice.h feeds an organisation to
// the fake service; rosterOf() hands it to the roster intake in process.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "xmpp/im/rosteritem.h"
#include "xmpp/im/rosterlistener.h"
#include "xmpp/xml/servicedomain.h"
#include "xmpp/xml/tag.h"

namespace orggen {

inline const std::string kEnterpriseRoot = "Enterprise Address List(Reserve)";
inline const std::string kFrequentRoot = "Frequent Contact List(Reserve)";

struct Shape {
    int people = 300;
    int departments = 24;  // under the enterprise root, every level
    int maxDepth = 4;      // levels below the enterprise root
    int largest = 40;      // members of the largest department
    int maxPaths = 3;      // group paths of one person
    unsigned seed = 1;
};

// The directory the benchmarks measure: 50,000 people in 2,000 departments
// up to five levels deep, the largest holding 3,000.
inline Shape largeDirectoryShape() {
    Shape shape;
    shape.people = 50000;
    shape.departments = 2000;
    shape.maxDepth = 5;
    shape.largest = 3000;
    return shape;
}

struct Group {
    std::string name;  // the path as the roster carries it
    int itemtop = 0;
};

struct Telephone {
    std::string number;
    std::vector<std::string> types;  // vCard flags: WORK, VOICE, CELL, FAX
};

struct Person {
    std::string user;  // the JID's user part, in mail form: "zhangwei#corp.example"
    std::string jid;
    std::string name;          // the roster name
    std::string subscription;  // "none", "to", "from", "both"
    bool ask = false;          // a request of ours still pending
    std::vector<Group> groups;
    std::vector<int> departments;  // the departments among the groups, in order
    // Item attributes; empty ones are left out.
    std::string mobile, telephone, voip, itemtop;
    // vCard
    std::string uid, title, desc;
    std::vector<Telephone> phones;
    std::vector<std::string> orgPaths;

    // Whether the intake gives the person group items (and so a place in the tree).
    bool grouped() const { return subscription == "to" || subscription == "both"; }
    std::vector<std::string> groupNames() const {
        std::vector<std::string> names;
        for (const Group& g : groups) names.push_back(g.name);
        return names;
    }
};

struct Department {
    std::string fullpath;  // from the enterprise root, pieces joined with "::"
    std::string piece;
    int parent = -1;
    int depth = 1;             // 1: right under the root
    std::vector<int> members;  // people (indexes) with a path to it
};

struct Organisation {
    std::vector<Department> departments;
    std::vector<Person> people;  // in JID order

    const Person* find(const std::string& jid) const {
        for (const Person& p : people)
            if (p.jid == jid) return &p;
        return nullptr;
    }
};

namespace detail {

struct Syllable {
    const char* han;
    const char* latin;
};
inline const Syllable kSurnames[] = {{"张", "zhang"}, {"王", "wang"}, {"李", "li"},    {"刘", "liu"},  {"陈", "chen"},
                                     {"杨", "yang"},  {"赵", "zhao"}, {"黄", "huang"}, {"周", "zhou"}, {"吴", "wu"},
                                     {"徐", "xu"},    {"孙", "sun"},  {"马", "ma"},    {"朱", "zhu"},  {"胡", "hu"},
                                     {"郭", "guo"},   {"何", "he"},   {"林", "lin"},   {"高", "gao"},  {"罗", "luo"}};
inline const Syllable kGiven[] = {{"伟", "wei"},        {"芳", "fang"},      {"娜", "na"},        {"敏", "min"},
                                  {"静", "jing"},       {"丽", "li"},        {"强", "qiang"},     {"磊", "lei"},
                                  {"军", "jun"},        {"洋", "yang"},      {"勇", "yong"},      {"艳", "yan"},
                                  {"杰", "jie"},        {"娟", "juan"},      {"涛", "tao"},       {"明", "ming"},
                                  {"超", "chao"},       {"秀英", "xiuying"}, {"建华", "jianhua"}, {"晓东", "xiaodong"},
                                  {"志强", "zhiqiang"}, {"海燕", "haiyan"}};
inline const char* const kLatinFirst[] = {"Alice", "Bob",  "Carol", "David", "Emma",   "Frank", "Grace", "Henry",
                                          "Irene", "Jack", "Karen", "Leo",   "Maria",  "Nina",  "Oscar", "Paula",
                                          "Quinn", "Rosa", "Sam",   "Tina",  "Victor", "Wendy"};
inline const char* const kLatinLast[] = {"Chen",  "Smith", "Müller", "Garcia", "Kim",  "Nguyen", "Rossi",
                                         "Silva", "Brown", "Dubois", "Novak",  "Sato", "Ivanov", "Olsen"};
inline const char* const kDeptNames[] = {"研发中心",    "市场部", "销售部",    "财务部",   "行政部",   "人力资源部",
                                         "法务部",      "采购部", "质量部",    "客服中心", "运营部",   "产品部",
                                         "Engineering", "Sales",  "Marketing", "Support",  "Platform", "Research",
                                         "Design",      "QA",     "Mobile",    "Cloud",    "Security", "Data"};
inline const char* const kTitles[] = {"工程师",  "高级工程师", "经理", "总监",      "Engineer",
                                      "Manager", "Analyst",    "助理", "Architect", "主管"};
inline const char* const kSignatures[] = {
    "", "", "专注", "Out of office until Monday", "今天也要加油", "", "Call me after 3pm", "<b>bold</b> & more"};

inline std::string digits(std::mt19937& rng, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += static_cast<char>('0' + rng() % 10);
    return s;
}

}  // namespace detail

inline Organisation generate(const Shape& shape) {
    using namespace detail;
    std::mt19937 rng(shape.seed);
    Organisation org;
    const int deptCount = std::max(1, shape.departments);
    const int depth = std::max(1, shape.maxDepth);

    // Departments: a chain down to the deepest level first, so every level
    // is used, then each further one under a random department above the
    // deepest level. Pieces carry "$" and the place among their siblings,
    // except every seventh.
    std::map<int, int> childCount;  // parent (-1: the root) -> children so far
    std::map<std::string, int> baseUses;
    auto addDepartment = [&](int parent) {
        Department d;
        d.parent = parent;
        d.depth = parent < 0 ? 1 : org.departments[static_cast<std::size_t>(parent)].depth + 1;
        const int index = static_cast<int>(org.departments.size());
        std::string base = kDeptNames[rng() % std::size(kDeptNames)];
        const int used = baseUses[base]++;
        if (used > 0) base += std::to_string(used + 1);
        const int place = ++childCount[parent];
        d.piece = index % 7 == 6 ? base : base + "$" + std::to_string(place);
        d.fullpath = (parent < 0 ? kEnterpriseRoot : org.departments[static_cast<std::size_t>(parent)].fullpath) +
                     "::" + d.piece;
        org.departments.push_back(std::move(d));
    };
    addDepartment(-1);
    while (static_cast<int>(org.departments.size()) < std::min(deptCount, depth))
        addDepartment(static_cast<int>(org.departments.size()) - 1);
    const int topLevel = std::max(2, deptCount / 150);
    for (int i = 1; i < topLevel && static_cast<int>(org.departments.size()) < deptCount; ++i) addDepartment(-1);
    while (static_cast<int>(org.departments.size()) < deptCount) {
        int parent;
        do {
            parent = static_cast<int>(rng() % org.departments.size());
        } while (org.departments[static_cast<std::size_t>(parent)].depth >= depth);
        addDepartment(parent);
    }

    // People, made in an order of their own and then sorted by JID.
    std::set<std::string> users;
    std::vector<Person> made;
    for (int i = 0; i < shape.people; ++i) {
        Person p;
        std::string latin;
        if (rng() % 4 == 0) {
            const std::string first = kLatinFirst[rng() % std::size(kLatinFirst)];
            const std::string last = kLatinLast[rng() % std::size(kLatinLast)];
            p.name = first + " " + last;
            for (char c : first + "." + last) latin += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            // Non-ASCII letters of a Latin name stay out of the user part.
            std::string ascii;
            for (char c : latin) ascii += (static_cast<unsigned char>(c) < 0x80) ? c : 'u';
            latin = ascii;
        } else {
            const Syllable& s = kSurnames[rng() % std::size(kSurnames)];
            const Syllable& g = kGiven[rng() % std::size(kGiven)];
            p.name = std::string(s.han) + g.han;
            latin = std::string(s.latin) + g.latin;
        }
        std::string user = latin;
        for (int n = 2; users.count(user); ++n) user = latin + std::to_string(n);
        users.insert(user);
        p.user = user + "#corp.example";
        p.jid = p.user + "@" + xmpp::SERVICE_DOMAIN;
        p.uid = "uid-" + std::to_string(i);
        const unsigned sub = rng() % 50;
        if (sub < 40) {
            p.subscription = "both";
        } else if (sub < 44) {
            p.subscription = "to";
            p.ask = sub % 2 == 0;
        } else if (sub < 47) {
            p.subscription = "from";
            p.ask = sub % 2 == 0;
        } else {
            p.subscription = "none";
            p.ask = sub % 2 == 0;
        }
        if (rng() % 10 < 9) p.mobile = "13" + digits(rng, 9);
        if (rng() % 3 == 0) p.telephone = "010-" + digits(rng, 8);
        if (rng() % 4 == 0) p.voip = "95040" + digits(rng, 4);
        if (rng() % 5 == 0) p.itemtop = std::to_string(rng() % 100);
        p.title = kTitles[rng() % std::size(kTitles)];
        p.desc = kSignatures[rng() % std::size(kSignatures)];
        made.push_back(std::move(p));
    }

    // The largest department first, then one department for everyone else
    // at random; a second and third one for some. One in 25 is no member of
    // the organisation (a contact from outside, in personal groups only).
    const std::size_t largestDept = org.departments.size() > 1 ? 1 : 0;
    std::vector<std::vector<int>> deptsOf(made.size());
    const int largest = std::min(shape.largest, shape.people);
    std::vector<bool> outside(made.size(), false);
    for (int i = 0; i < static_cast<int>(made.size()); ++i) {
        if (i >= largest && rng() % 25 == 0) {
            outside[static_cast<std::size_t>(i)] = true;
            continue;
        }
        const int dept = i < largest ? static_cast<int>(largestDept) : static_cast<int>(rng() % org.departments.size());
        deptsOf[static_cast<std::size_t>(i)].push_back(dept);
    }
    for (std::size_t i = 0; i < made.size(); ++i) {
        Person& p = made[i];
        const unsigned extra = rng() % 100;
        int more = outside[i] ? 0 : extra < 12 ? 1 : extra < 15 ? 2 : 0;
        while (more-- > 0 && static_cast<int>(deptsOf[i].size()) < shape.maxPaths) {
            const int dept = static_cast<int>(rng() % org.departments.size());
            if (std::find(deptsOf[i].begin(), deptsOf[i].end(), dept) == deptsOf[i].end()) deptsOf[i].push_back(dept);
        }
        for (int dept : deptsOf[i]) {
            p.groups.push_back(
                {org.departments[static_cast<std::size_t>(dept)].fullpath, static_cast<int>(rng() % 20)});
            p.orgPaths.push_back(org.departments[static_cast<std::size_t>(dept)].fullpath);
        }
        // Personal groups after the departments, within the limit.
        const unsigned personal = outside[i] ? rng() % 17 : rng() % 100;
        if (static_cast<int>(p.groups.size()) < shape.maxPaths) {
            if (personal < 6) {
                p.groups.push_back({kFrequentRoot, static_cast<int>(personal)});
            } else if (personal < 12) {
                p.groups.push_back({"Friends", 0});
            } else if (personal < 15) {
                p.groups.push_back({"Project Phoenix::Core$2", 3});
            } else if (personal < 17) {
                p.groups.push_back({"朋友::同学$1", 0});
            }
        }
        if (!p.mobile.empty()) p.phones.push_back({p.mobile, {"WORK", "CELL"}});
        if (!p.telephone.empty()) p.phones.push_back({p.telephone, {"WORK", "VOICE"}});
        if (rng() % 10 == 0) p.phones.push_back({"010-" + digits(rng, 8), {"WORK", "FAX"}});
    }

    std::vector<std::size_t> order(made.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return made[a].jid < made[b].jid; });
    for (std::size_t at = 0; at < order.size(); ++at) {
        const std::size_t i = order[at];
        for (int dept : deptsOf[i]) {
            made[i].departments.push_back(dept);
            org.departments[static_cast<std::size_t>(dept)].members.push_back(static_cast<int>(at));
        }
        org.people.push_back(std::move(made[i]));
    }
    return org;
}

// The organisation as the roster manager reports it to its listener.
class RosterOf {
public:
    explicit RosterOf(const Organisation& org) {
        m_items.reserve(org.people.size());
        for (const Person& p : org.people) {
            auto item = std::make_unique<xmpp::RosterItem>(xmpp::JID(p.jid), p.name);
            item->setSubscription(p.subscription, p.ask);
            xmpp::RosterGroupList groups;
            for (const Group& g : p.groups) groups.push_back({g.name, g.itemtop});
            item->setGroups(groups);
            xmpp::Tag element("item");
            element.setAttribute("jid", p.jid);
            element.setAttribute("name", p.name);
            element.setAttribute("subscription", p.subscription);
            element.setAttribute("mobile", p.mobile);
            element.setAttribute("telephone", p.telephone);
            element.setAttribute("voip_numeber", p.voip);
            element.setAttribute("itemtop", p.itemtop);
            item->setAttributes(element);
            m_roster.emplace(p.jid, item.get());
            m_items.push_back(std::move(item));
        }
    }
    const xmpp::Roster& roster() const { return m_roster; }

private:
    std::vector<std::unique_ptr<xmpp::RosterItem>> m_items;
    xmpp::Roster m_roster;
};

}  // namespace orggen
