// How the head-image helper names files after ids: account names become
// JIDs once, and JIDs stay as they are.
#include <gtest/gtest.h>

#include "app/storage/services/kxheadimagehelper.h"
#include "core/bridge/globalconfig.h"
#include "xmpp/xml/servicedomain.h"

TEST(KXHeadImageHelperIds, AccountNamesBecomeJidsOnceAndJidsStay) {
    const std::string domain = "@" + xmpp::SERVICE_DOMAIN;
    struct Case {
        std::string id, expected;
    };
    const Case cases[] = {
        {"alice", "alice" + domain},
        {"bob@corp.example", "bob#corp.example" + domain},
        {"alice" + domain, "alice" + domain},  // a JID already: not converted twice
        {GlobalConfig::userToJid("carol"), "carol" + domain},
        {"bob#corp.example" + domain, "bob#corp.example" + domain},
        {domain, GlobalConfig::userToJid(domain)},  // no node: an account name
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        EXPECT_EQ(KXHeadImageHelper::normalizedId(c.id), c.expected);
    }
}
