// The main window's stores on the service centre's services.
#include "app/main/kxmainwindowstores.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessiondbservice.h"

namespace {

class KXMainWindowServiceStores final : public KXMainWindowStores {
public:
    explicit KXMainWindowServiceStores(KXServiceCenter& center) : m_center(center) {}
    bool reviceMessage(KXMessageData& message) override {
        return m_center.getService<KXMessageService>()->reviceMessage(message);
    }
    void updateSessionWithJID(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg,
                              platform::Date date, const std::string& name) override {
        m_center.getService<KXSessionDBService>()->updateSessionWithJID(jid, chatType, lasMsg, date, name);
    }
    void updateSessionWithHeldLine(const std::string& jid, std::uint64_t chatType, const std::string& lasMsg,
                                   platform::Date date, const std::string& name, bool newest) override {
        const std::vector<std::string> below = m_center.getService<KXMessageService>()->streamConversations();
        m_center.getService<KXSessionDBService>()->updateSessionWithHeldLine(jid, chatType, lasMsg, date, name, newest,
                                                                             below);
    }
    void loadSessionList() override { m_center.getService<KXSessionDBService>()->loadSessionList(); }
    void takeInUnconfirmedLines(std::function<void(const LinesLeftSent& sent)> told) override {
        m_center.getService<KXMessageService>()->takeInUnconfirmedLines(std::move(told));
    }

private:
    KXServiceCenter& m_center;
};

}  // namespace

std::unique_ptr<KXMainWindowStores> KXMainWindowStores::makeServiceStores(KXServiceCenter& center) {
    return std::make_unique<KXMainWindowServiceStores>(center);
}
