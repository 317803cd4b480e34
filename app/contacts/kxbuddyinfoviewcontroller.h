#pragma once
// The contact pane: the main window's right pane while a person of the
// organisation or friend list is selected (the main window calls setItem
// with the person's BaseNode). It shows the big head picture, the name, the
// signature and a detail block:
//
//     title: ..          (each line a localized format, a blank line after)
//     telephone: ..
//     950: ..            only when the node has an in-house number
//     mobile: ..
//     email: ..
//
// and follows "BuddyInfoNeedReflush", "nodePresenceChange" of the same JID
// and "BigheadPicDidDownload" of the same JID. The chat button posts
// "openChat" with the node. The pane keeps the last node it was given.
//
// Main thread only. It is the main window's contact card pane
// (app/common/kxbuddyinfopane.h).
#include <QImage>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxbuddyinfopane.h"
#include "app/contacts/kxcardpicture.h"
#include "app/storage/kxstoragenotices.h"
#include "platform/notificationcenter.h"

class BaseNode;
class KXContactData;

// What the pane shows.
struct KXBuddyInfo {
    std::string nickName;
    std::string siginText;
    std::string contactInfo;
    KXCardPicture picture;
};

class KXBuddyInfoView {
public:
    virtual ~KXBuddyInfoView() = default;
    virtual void showBuddyInfo(const KXBuddyInfo& info) = 0;
};

class KXBuddyInfoViewController : public KXBuddyInfoPane {
public:
    struct Services {
        // The person record of a JID; defaults to the contact service's.
        std::function<std::shared_ptr<KXContactData>(const std::string& jid)> contact;
        // KXHeadImageHelper::getLocalHeadImageWithJID by default.
        std::function<QImage(const std::string& id, int type)> headImage;
    };

    KXBuddyInfoViewController();
    explicit KXBuddyInfoViewController(Services services);
    ~KXBuddyInfoViewController() override;

    // Not owned; the view detaches itself when it goes. Shows what the pane
    // holds at once.
    void setView(KXBuddyInfoView* view);
    KXBuddyInfoView* view() const { return m_view; }

    // A new non-null item refreshes the pane.
    void setItem(platform::ObjectRef item) override;
    // Refreshes from item() when it is a person's node.
    void updateBuddyInfo();
    // The view's setDisplayerCellWithItem: the node's show name becomes
    // the name shown; the rest stays.
    void setDisplayerCellWithItem(const BaseNode& node);
    // The chat button.
    void onOpenChat();
    const KXBuddyInfo& shown() const { return m_info; }

    // The detail block of a node, `email` from its record.
    static std::string contactInfoOf(const BaseNode& node, const std::string& email);

private:
    std::shared_ptr<BaseNode> person() const;
    void show();
    void onBigHeadPicture(const KXBigHeadPicDidDownload& notice);

    Services m_services;
    KXBuddyInfoView* m_view = nullptr;
    KXBuddyInfo m_info;
    std::vector<platform::NotificationCenter::ObserverToken> m_tokens;
};
