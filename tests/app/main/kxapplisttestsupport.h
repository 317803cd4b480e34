#pragma once
// What the application list's tests share: a core that records what it was
// asked to open, and application nodes made in one line.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/common/kxappopener.h"
#include "core/model/saasappnode.h"

namespace kxapplisttest {

// "saas:<id>:<mode>" and "zir:<kind>", in order.
class FakeOpener : public KXAppOpener {
public:
    void openSaasApp(const std::string& appId, int mode) override {
        opened.push_back("saas:" + appId + ":" + std::to_string(mode));
    }
    void openZirApp(int kind) override { opened.push_back("zir:" + std::to_string(kind)); }
    std::vector<std::string> opened;
};

inline std::shared_ptr<SAASAppNode> node(const std::string& id, const std::string& name,
                                         std::optional<std::string> domain) {
    auto app = SAASAppNode::init();
    app->setAppid(id);
    app->setName(name);
    app->setDomain(std::move(domain));
    return app;
}

}  // namespace kxapplisttest
