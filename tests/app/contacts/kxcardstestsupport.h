#pragma once
// What the own-profile tests share: services that hand out a record of the
// test's and record what the window sends.
#include <memory>
#include <string>
#include <vector>

#include "app/contacts/kxuserinfowindowcontroller.h"
#include "app/storage/services/kxcontactdata.h"

namespace kxcardstest {

// "sign <text>" and "vcard <fax>|<telephone>|<mobile>", in order.
class FakeUserInfoServices : public KXUserInfoServices {
public:
    std::shared_ptr<KXContactData> ownContact() override { return record; }
    void updatesigntext(const std::string& text) override { calls.push_back("sign " + text); }
    void updatevcardInfo(const std::string& fax, const std::string& telephone, const std::string& mobile) override {
        calls.push_back("vcard " + fax + "|" + telephone + "|" + mobile);
    }
    bool ownCardRead() override { return cardRead; }
    bool ownCardRefused() override { return cardRefused; }
    void fetchOwnCard() override { calls.push_back("fetch"); }
    std::shared_ptr<KXContactData> record;
    // Whether the own card has arrived; fetchOwnCard only records its call.
    bool cardRead = true;
    // Whether the service answered the latest request for it with an error.
    bool cardRefused = false;
    std::vector<std::string> calls;
};

}  // namespace kxcardstest
