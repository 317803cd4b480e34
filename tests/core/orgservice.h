#pragma once
// A generated organisation (orggenerator.h) as the fake service's control
// requests: the roster of one account holding every person, with the
// service's item attributes and group order numbers, and each person's
// vCard (FN, TITLE, DESC, TEL, ORG with ORGPATH, uid).
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/core/orggenerator.h"
#include "tests/support/fakeservice.h"
#include "tests/support/jsonobject.h"
#include "tests/support/temphome.h"

namespace orggen {

inline std::string rosterItemJson(const Person& p) {
    kxtest::JsonObject item;
    item.add("jid", p.jid).add("name", p.name).add("subscription", p.subscription);
    if (p.ask) item.add("ask", "subscribe");
    kxtest::JsonObject attrs;
    if (!p.mobile.empty()) attrs.add("mobile", p.mobile);
    if (!p.telephone.empty()) attrs.add("telephone", p.telephone);
    if (!p.voip.empty()) attrs.add("voip_numeber", p.voip);
    if (!p.itemtop.empty()) attrs.add("itemtop", p.itemtop);
    item.addRaw("attrs", attrs.str());
    std::string groups = "[";
    for (const Group& g : p.groups) {
        if (groups.size() > 1) groups += ",";
        groups += kxtest::JsonObject().add("name", g.name).add("itemtop", g.itemtop).str();
    }
    item.addRaw("groups", groups + "]");
    return item.str();
}

// set_roster of `owner` with every person of the organisation.
inline std::string rosterRequest(const Organisation& org, const std::string& owner, const std::string& version) {
    std::string items = "[";
    for (const Person& p : org.people) {
        if (items.size() > 1) items += ",";
        items += rosterItemJson(p);
    }
    return kxtest::JsonObject()
        .add("cmd", "set_roster")
        .add("user", owner)
        .add("ver", version)
        .addRaw("items", items + "]")
        .str();
}

// set_vcard of the person's account.
inline std::string vcardRequest(const Person& p) {
    std::string paths = "[";
    for (const std::string& path : p.orgPaths) {
        if (paths.size() > 1) paths += ",";
        paths += kxtest::JsonObject::quote(path);
    }
    std::string phones = "[";
    for (const Telephone& t : p.phones) {
        if (phones.size() > 1) phones += ",";
        std::string types = "[";
        for (const std::string& type : t.types) {
            if (types.size() > 1) types += ",";
            types += kxtest::JsonObject::quote(type);
        }
        phones += kxtest::JsonObject().add("NUMBER", t.number).addRaw("types", types + "]").str();
    }
    kxtest::JsonObject fields;
    fields.add("uid", p.uid).add("FN", p.name).add("TITLE", p.title);
    if (!p.desc.empty()) fields.add("DESC", p.desc);
    fields.addRaw("TEL", phones + "]");
    fields.addRaw("ORG", kxtest::JsonObject().add("ORGNAME", "Corp").addRaw("ORGPATH", paths + "]").str());
    return kxtest::JsonObject().add("cmd", "set_vcard").add("user", p.user).addRaw("fields", fields.str()).str();
}

// A fake service with one account (the organisation's first person,
// password "secret") whose roster holds the whole generated organisation;
// the login benchmarks start one and keep it for the process. A service
// that does not start ends the program.
struct RosterService {
    RosterService(const Shape& shape, const std::string& name, const std::string& version)
        : config(name + "-service"), org(generate(shape)), account(org.people.front().user) {
        kxtest::FakeService::Options options;
        options.config = config.path() + "/config.json";
        {
            std::ofstream out(options.config);
            out << "{\"accounts\": [" << kxtest::JsonObject().add("user", account).add("password", "secret").str()
                << "], \"rosters\": [" << rosterRequest(org, account, version) << "]}";
        }
        if (!service.start(options)) {
            std::fprintf(stderr, "the fake service did not start: %s\n", service.stderrText().c_str());
            std::exit(1);
        }
    }

    TempFolder config;
    Organisation org;
    std::string account;
    kxtest::FakeService service;
};

}  // namespace orggen
