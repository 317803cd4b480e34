/*
 * Turns the selected application into a KXAppInfo and pushes it to the view, if there is one.
 * Selecting an item rebuilds the whole card, while a finished icon download replaces only the
 * icon. The last card stays in m_info, so a view attached later shows it at once.
 */
#include "app/contacts/kxappinfoviewcontroller.h"

#include "app/common/kxappopener.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "core/model/saasappnode.h"
#include "platform/notice.h"

KXAppInfoViewController::KXAppInfoViewController() : KXAppInfoViewController(Services{}) {}

KXAppInfoViewController::KXAppInfoViewController(Services services) : m_services(std::move(services)) {
    // Each service is filled in separately, so a caller may replace one and keep the default of
    // the other.
    if (!m_services.opener) m_services.opener = &KXAppOpener::proxyOpener();
    if (!m_services.headImage)
        m_services.headImage = [](const std::string& id, int type) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(id, type);
        };
    // The callback captures `this`, so the destructor must remove the observer.
    m_token = platform::observe<KXAppBigIconDidDownload>(
        platform::NotificationCenter::defaultCenter(),
        [this](const KXAppBigIconDidDownload& notice) { onHandleAppBigIconDidDownload(notice.id); });
}

KXAppInfoViewController::~KXAppInfoViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(m_token);
}

void KXAppInfoViewController::setView(KXAppInfoView* view) {
    m_view = view;
    show();
}

void KXAppInfoViewController::setItem(platform::ObjectRef item) {
    // Read before the move empties `item`. A null item is stored too, but the card keeps its last
    // content.
    const bool refresh = item != nullptr;
    KXAppInfoPane::setItem(std::move(item));
    if (refresh) updateAppInfo();
}

std::shared_ptr<SAASAppNode> KXAppInfoViewController::app() const {
    return std::dynamic_pointer_cast<SAASAppNode>(item());
}

void KXAppInfoViewController::updateAppInfo() {
    auto node = app();
    if (!node) return;
    KXAppInfo info;
    info.name = node->name().value_or(std::string());
    info.detail = node->desc().value_or(std::string());
    const std::string appId = node->appid().value_or(std::string());
    // The local application never asks for a downloaded icon; its picture is looked up by name.
    if (appId == kLocalAppId) {
        info.icon.name = "5#local_big";
    } else {
        info.icon.image = m_services.headImage(appId, kBigAppIcon);
        if (info.icon.image.isNull()) {
            info.icon.name = "app_default_big";
            info.icon.rounded = false;
        }
    }
    m_info = std::move(info);
    show();
}

void KXAppInfoViewController::onHandleAppBigIconDidDownload(const std::string& appId) {
    auto node = app();
    // Notices for other applications are dropped, and an application without an id matches none.
    if (!node || appId.empty() || node->appid() != appId) return;
    QImage image = m_services.headImage(appId, kBigAppIcon);
    if (image.isNull()) return;
    m_info.icon = KXCardPicture{std::move(image), std::string(), false, true};
    show();
}

void KXAppInfoViewController::openApp() {
    auto node = app();
    if (!node) return;
    if (!node->domain().value_or(std::string()).empty())
        m_services.opener->openSaasApp(node->appid().value_or(std::string()), kOpenMode);
    else
        m_services.opener->openZirApp(kZirFlag);
}

void KXAppInfoViewController::show() {
    if (m_view) m_view->showAppInfo(m_info);
}
