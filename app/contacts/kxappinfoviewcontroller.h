#pragma once
// The application card in the main window's right pane: the big icon, the
// name, the description and a button that opens the application (the main
// window calls setItem with the SAASAppNode selected in the applications
// tab). An application with a domain opens through the core by its id in
// mode 1 (its address, through single sign-on when it asks for it); one
// without (the built-in "5#local") opens the configured "ZIR" application
// with flag 0.
//
// Icons: "5#local" shows "5#local_big"; any other id its downloaded big
// icon (KXHeadImageHelper kind 3), or "app_default_big" until
// "appBigIconPicDidDownload" brings it. Both icons are clipped to a circle;
// the stand-in is not.
//
// Main thread only. It is the main window's application card pane
// (app/common/kxappinfopane.h).
#include <QImage>

#include <functional>
#include <memory>
#include <string>

#include "app/common/kxappinfopane.h"
#include "app/contacts/kxcardpicture.h"
#include "platform/notificationcenter.h"

class KXAppOpener;
class SAASAppNode;

struct KXAppInfo {
    std::string name;
    std::string detail;
    KXCardPicture icon;
};

class KXAppInfoView {
public:
    virtual ~KXAppInfoView() = default;
    virtual void showAppInfo(const KXAppInfo& info) = 0;
};

class KXAppInfoViewController : public KXAppInfoPane {
public:
    static constexpr const char* kLocalAppId = "5#local";
    static constexpr int kOpenMode = 1;
    static constexpr int kZirFlag = 0;
    static constexpr int kBigAppIcon = 3;

    struct Services {
        // The core's proxy by default.
        KXAppOpener* opener = nullptr;
        // KXHeadImageHelper::getLocalHeadImageWithJID by default.
        std::function<QImage(const std::string& id, int type)> headImage;
    };

    KXAppInfoViewController();
    explicit KXAppInfoViewController(Services services);
    ~KXAppInfoViewController() override;

    // Not owned; the view detaches itself when it goes. Shows the card at
    // once.
    void setView(KXAppInfoView* view);
    KXAppInfoView* view() const { return m_view; }

    // A new non-null item refreshes the card.
    void setItem(platform::ObjectRef item) override;
    // Fills the card from item() when it is an application.
    void updateAppInfo();
    // The open button.
    void openApp();
    // KXAppBigIconDidDownload for `appId`.
    void onHandleAppBigIconDidDownload(const std::string& appId);
    const KXAppInfo& shown() const { return m_info; }

private:
    std::shared_ptr<SAASAppNode> app() const;
    void show();

    Services m_services;
    KXAppInfoView* m_view = nullptr;
    KXAppInfo m_info;
    platform::NotificationCenter::ObserverToken m_token = 0;
};
