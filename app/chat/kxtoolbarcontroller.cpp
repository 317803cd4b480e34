#include "app/chat/kxtoolbarcontroller.h"

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxsendfiles.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxnotificationobjects.h"
#include "app/contacts/kxcontactsnotices.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxheadimagehelper.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/basenode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

KXToolBarController::KXToolBarController() : KXToolBarController(Services{}) {}

KXToolBarController::KXToolBarController(Services services) : m_services(std::move(services)) {
    if (!m_services.center) m_services.center = &platform::NotificationCenter::defaultCenter();
    if (!m_services.contact) {
        m_services.contact = [](const std::string& jid, std::uint64_t chatType) {
            auto* service = KXServiceCenter::defualtCenter().getService<KXContactService>();
            return service ? service->getContactWithJid(jid, chatType, std::nullopt, false) : nullptr;
        };
    }
    if (!m_services.bigHeadImage) {
        m_services.bigHeadImage = [](const std::string& jid) {
            return KXHeadImageHelper::getLocalHeadImageWithJID(jid, 0);
        };
    }
    if (!m_services.currentJID) m_services.currentJID = [] { return KXServiceCenter::defualtCenter().currentJID(); };
    if (!m_services.openMail) {
        m_services.openMail = [](const std::string& account) { XmppProxy::instance()->openMailCompose(account); };
    }

    platform::NotificationCenter& center = *m_services.center;
    m_observers.push_back(platform::observe<KXReflushToolBox>(
        center, [this](const KXReflushToolBox& notice) { reflushTooLBox(notice.session); }));
    m_observers.push_back(
        platform::observe<KXGroupItemNeedReflush>(center, [this](const KXGroupItemNeedReflush& notice) {
            if (notice.id && m_item && m_item->jid() == *notice.id) updateToolBar();
        }));
    m_observers.push_back(
        platform::observe<KXNodePresenceDidChange>(center, [this](const KXNodePresenceDidChange& notice) {
            const std::shared_ptr<BaseNode>& node = notice.node;
            if (!node || !m_item || m_item->chatType() != 0 || !m_item->jid() || node->jid() != m_item->jid()) return;
            // The node's presence itself: the session list, which also records it
            // in the item, may hear of the change after the header.
            m_item->setStatus(node->presence());
            updateToolBar();
        }));
    m_observers.push_back(
        platform::observe<KXBigHeadPicDidDownload>(center, [this](const KXBigHeadPicDidDownload& notice) {
            if (!m_item || m_item->jid() != notice.id) return;
            updatePicture();
            if (m_view) m_view->toolBarDidUpdate();
        }));
}

KXToolBarController::~KXToolBarController() {
    *m_alive = false;
    for (auto token : m_observers) m_services.center->removeObserver(token);
}

void KXToolBarController::reflushTooLBox(std::shared_ptr<KXSessionItem> item) {
    if (item) m_item = std::move(item);
    updateToolBar();
    if (m_view) m_view->reloadToolBox();
}

void KXToolBarController::updatePicture() {
    m_state.picture = QImage();
    m_state.pictureName.clear();
    m_state.grey = false;
    m_state.badge.clear();
    if (!m_item || !m_item->jid()) return;
    const std::string& jid = *m_item->jid();
    switch (m_item->chatType()) {
    case 1: m_state.pictureName = "head_zu_big"; break;
    case 2: m_state.pictureName = "head_qun_big"; break;
    default:
        m_state.picture = m_services.bigHeadImage(jid);
        if (m_state.picture.isNull()) m_state.pictureName = "head_geren_big";
        break;
    }
    switch (m_item->status()) {
    case 0:
    case 6:
    case 255: m_state.grey = true; break;
    case 3:
    case 5: m_state.badge = "leave_s"; break;
    case 4: m_state.badge = "busy_s"; break;
    default: break;
    }
}

void KXToolBarController::updateToolBar() {
    m_state.hasItem = static_cast<bool>(m_item);
    if (m_item) {
        m_contact = m_item->jid() ? m_services.contact(*m_item->jid(), m_item->chatType()) : nullptr;
        if (m_contact) m_contact->updateContactInfo();
        const auto nonEmpty = [](const std::optional<std::string>& text) { return text && !text->empty(); };
        KXShownName name{kxVisibleBidi(m_contact && nonEmpty(m_contact->nick()) ? *m_contact->nick()
                                                                                : m_item->nickName().value_or("")),
                         {}};
        if (m_item->chatType() == 0 && m_item->jid()) {
            // A stranger's session keeps its mark, whatever name a card of
            // theirs gives; a contact of the roster is named by the roster.
            const KXShownName session = kxShownName(m_item->nickName().value_or(""), *m_item->jid());
            const auto node = m_contact ? std::dynamic_pointer_cast<BaseNode>(m_contact->node()) : nullptr;
            if (session.marked() && !kxContactName(node)) name = {kxVisibleBidi(session.written), session.account};
        }
        m_state.nick = name.marked() ? name.written + " " + name.mark() : name.written;
        m_state.nickParts = std::move(name);
        m_state.sign = kxVisibleBidi(m_contact && m_contact->signContent() ? *m_contact->signContent()
                                                                           : m_item->sign().value_or(""));
        m_state.separator = m_item->chatType() == 0;
        updatePicture();
    }
    if (m_view) m_view->toolBarDidUpdate();
}

KXToolButtonConfig KXToolBarController::itemImage(std::int64_t index) const {
    KXToolButtonConfig config;
    const bool oneToOne = !m_item || m_item->chatType() == 0;
    using Action = KXToolButtonConfig::Action;
    switch (index) {
    case 0:
        config = {true, "titlebar_function_addMember_normal", "titlebar_function_addMember_click", Action::AddMember};
        break;
    case 1:
        config = oneToOne ? KXToolButtonConfig{false, "titlebar_function_mail_normal1", "titlebar_function_mail_Click",
                                               Action::OpenMail}
                          : KXToolButtonConfig{true, "titlebar_function_set_Normal", "titlebar_function_set_Click",
                                               Action::None};
        break;
    case 2:
        if (m_item && m_item->jid() && *m_item->jid() == m_services.currentJID()) {
            config.hidden = true;
            config.pushIn = false;
            break;
        }
        config = {false, "titlebar_function_fileTransfer_normal", "titlebar_function_fileTransfer_Click",
                  Action::FileTransfer};
        break;
    default: config.highlightOnly = true; break;
    }
    return config;
}

void KXToolBarController::sendFile(const std::vector<std::string>& paths) {
    kxPostSendFiles(*m_services.center, paths);
}

void KXToolBarController::showfileTransferWindow() {
    platform::MainLoop::instance().post([center = m_services.center, alive = m_alive] {
        if (*alive) platform::post(*center, KXShowFileTransferWindow{});
    });
}

void KXToolBarController::openmail() {
    if (!m_item || m_item->chatType() != 0 || !m_item->jid()) return;
    m_services.openMail(GlobalConfig::jidToUser(*m_item->jid()));
}
