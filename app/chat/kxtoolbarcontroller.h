#pragma once
// The chat header's decisions: the name, signature, picture and presence
// badge of the conversation shown, and the header's tool buttons. Follows
// "reflushTooLBox" (a new session), "reflushitem" (the shown group or
// discussion changed), "nodePresenceChange" (the shown person) and
// "BigheadPicDidDownload" (the shown person's picture, shown at once with
// its presence shading). "Send File" and the file-transfer window are
// posted on a later turn. Main thread only.
#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/common/kxsendername.h"
#include "platform/notificationcenter.h"

class KXContactData;
class KXSessionItem;

// What the header shows.
struct KXToolBarState {
    bool hasItem = false;
    // The name, and the name taken apart: a stranger's mark (kxsendername.h)
    // is shown whole, whatever the width.
    std::string nick;
    KXShownName nickParts;
    // The signature, its direction controls shown as marks.
    std::string sign;
    // The conversation's picture; when null, the named stand-in.
    QImage picture;
    std::string pictureName;
    // The picture is shown in grey (an absent presence).
    bool grey = false;
    // "busy_s", "leave_s" or empty (no badge).
    std::string badge;
    // A one-to-one chat has a separator line along the header's lower edge.
    bool separator = true;
};

// One of the header's three tool buttons.
struct KXToolButtonConfig {
    enum class Action { None, AddMember, OpenMail, FileTransfer };
    bool hidden = true;
    std::string normalImage;
    std::string alternateImage;
    Action action = Action::None;
    // Set on every configured button: it highlights by pushing in.
    bool pushIn = true;
    // An index past the three: only the highlight is set, nothing else.
    bool highlightOnly = false;
};

class KXToolBarView {
public:
    virtual ~KXToolBarView() = default;
    // Name, signature, picture and badge changed (or only a redraw).
    virtual void toolBarDidUpdate() = 0;
    // The tool box asks for its buttons again (itemImage).
    virtual void reloadToolBox() = 0;
};

class KXToolBarController {
public:
    struct Services {
        platform::NotificationCenter* center = nullptr;
        // The contact, group or discussion record; defaults to the contact
        // service's getContactWithJid (no member JID, member flag off).
        std::function<std::shared_ptr<KXContactData>(const std::string& jid, std::uint64_t chatType)> contact;
        // The local big head picture (kind 0); null while none is stored.
        std::function<QImage(const std::string& jid)> bigHeadImage;
        // The signed-in user's JID; defaults to the service centre's.
        std::function<std::string()> currentJID;
        // Opens the web mail editor for an account name; defaults to the core.
        std::function<void(const std::string& account)> openMail;
    };

    KXToolBarController();
    explicit KXToolBarController(Services services);
    ~KXToolBarController();
    KXToolBarController(const KXToolBarController&) = delete;
    KXToolBarController& operator=(const KXToolBarController&) = delete;

    void setView(KXToolBarView* view) { m_view = view; }

    const std::shared_ptr<KXSessionItem>& item() const { return m_item; }
    const std::shared_ptr<KXContactData>& contact() const { return m_contact; }
    const KXToolBarState& state() const { return m_state; }

    // What "reflushTooLBox" does: a session (or none: keep the one shown),
    // refresh, reload the tool box.
    void reflushTooLBox(std::shared_ptr<KXSessionItem> item);
    void updateToolBar();
    // The configuration of tool button `index` for the session shown.
    KXToolButtonConfig itemImage(std::int64_t index) const;

    // The two commands of the file-transfer menu.
    void sendFile(const std::vector<std::string>& paths);
    void showfileTransferWindow();
    // Only for a one-to-one chat.
    void openmail();

private:
    void updatePicture();

    Services m_services;
    KXToolBarView* m_view = nullptr;
    std::shared_ptr<KXSessionItem> m_item;
    std::shared_ptr<KXContactData> m_contact;
    KXToolBarState m_state;
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
