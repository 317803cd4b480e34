/*
 * Moves the user's record into the window's fields and the edited signature and numbers back to
 * the contact service. Showing the window and each flush notice end in updateUserInfo, which keeps
 * the record that later serves as the stored state for comparing the signature and for restoring
 * refused numbers. Edits mark their field so that a refresh skips it, and failed checks feed a
 * queue of alerts, each opened from the dismissal of the one before it.
 */
#include "app/contacts/kxuserinfowindowcontroller.h"

#include <QString>

#include "app/common/kxtext.h"
#include "app/storage/kxstoragenotices.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/xmpptoolkit.h"
#include "platform/notice.h"

namespace {

// The contact service of the process, for the user named at login.
class KXUserInfoContactServices final : public KXUserInfoServices {
public:
    // Before a login name is set there is no record to look up; the null makes updateUserInfo
    // leave the window as it is.
    std::shared_ptr<KXContactData> ownContact() override {
        const std::string name = KXServiceCenter::defualtCenter().currentLoginUserName();
        if (name.empty()) return nullptr;
        return service().getContactWithJid(name, 0);
    }
    void updatesigntext(const std::string& text) override { service().updatesigntext(text); }
    void updatevcardInfo(const std::string& fax, const std::string& telephone, const std::string& mobile) override {
        service().updatevcardInfo(fax, telephone, mobile);
    }
    bool ownCardRead() override { return XmppToolkit::instance()->ownCardReceived(); }
    bool ownCardRefused() override { return XmppToolkit::instance()->ownCardRefused(); }
    void fetchOwnCard() override { service().getVCardInfo(KXServiceCenter::defualtCenter().currentJID()); }

private:
    // Looked up again on each call, so no reference to the service is held. The result is
    // dereferenced unchecked: the service has to be registered before any of these calls.
    static KXContactService& service() { return *KXServiceCenter::defualtCenter().getService<KXContactService>(); }
};

// Counts UTF-16 units, not UTF-8 bytes: "é" is one although it takes two bytes, and a character
// outside the basic plane is two.
int kxUserInfoLength(const std::string& text) { return static_cast<int>(QString::fromStdString(text).size()); }

}  // namespace

KXUserInfoWindowController::KXUserInfoWindowController() : KXUserInfoWindowController(nullptr) {}

KXUserInfoWindowController::KXUserInfoWindowController(KXUserInfoServices* services) : m_services(services) {
    if (!m_services) {
        m_ownServices = std::make_unique<KXUserInfoContactServices>();
        m_services = m_ownServices.get();
    }
    // The callback captures this, so the destructor has to remove the observer by this token.
    m_token = platform::observe<KXUserInfoNeedFlush>(platform::NotificationCenter::defaultCenter(),
                                                     [this](const KXUserInfoNeedFlush&) { updateUserInfo(); });
}

KXUserInfoWindowController::~KXUserInfoWindowController() {
    *m_alive = false;
    platform::NotificationCenter::defaultCenter().removeObserver(m_token);
}

void KXUserInfoWindowController::showWindow() {
    // Must come before the fill below: a field still marked from an earlier showing would keep its
    // old text instead of the record's.
    m_edited.clear();
    KXUserInfoPane::showWindow();
    if (m_window) m_window->showWindow();
    // A card that did not come at sign-in may come now; the fields follow it.
    if (!m_services->ownCardRead()) m_services->fetchOwnCard();
    updateUserInfo();
}

void KXUserInfoWindowController::updateUserInfo() {
    std::shared_ptr<KXContactData> record = m_services->ownContact();
    if (!record) return;
    // Kept even when no window is attached, since click and storedValue read it later.
    m_contact = record;
    record->updateContactInfo();
    if (!m_window) return;
    // A refresh while the window is open (the own card arrived) leaves the
    // fields the user has typed in alone: OK sends what was typed.
    const auto fill = [&](Field field, const std::optional<std::string>& value, const std::string& placeholder) {
        if (!m_edited.count(field)) m_window->setText(field, value.value_or(std::string()), placeholder);
    };
    fill(Field::UserName, record->nick(), std::string());
    fill(Field::Fax, record->fax(), kxText("fax"));
    fill(Field::Jobs, record->title(), std::string());
    fill(Field::Signtext, record->signContent(), kxText("sign"));
    fill(Field::Email, record->email(), std::string());
    fill(Field::Telephone, record->telephone(), kxText("telephone"));
    fill(Field::Mobile, record->mobile(), kxText("mobile"));
    fill(Field::Department, record->department(), kxText("depart"));
    // A record without a picture leaves the photo already shown in place.
    if (!record->bigHeadImage().isNull()) m_window->setPhoto(record->bigHeadImage());
}

void KXUserInfoWindowController::click() {
    if (!m_window) return;
    if (!m_services->ownCardRead()) {
        // The card stored would hold only the typed fields, and the service
        // would keep it in place of the user's whole card. A service that
        // refuses the request will refuse the next one too: asking the
        // person to try again would promise what cannot happen there.
        const std::string why = m_services->ownCardRefused()
                                    ? kxText("The server refuses your card, nothing was changed")
                                    : kxText("Your card could not be read, nothing was changed");
        // Asked for only after the wording is chosen, because ownCardRefused speaks of the latest
        // request and this starts a new one. The alert names no field to reset, so what was typed
        // stays.
        m_services->fetchOwnCard();
        queueAlert(kxText("Your card could not be read"), why, std::nullopt);
        return;
    }
    const std::string signature = m_window->text(Field::Signtext);
    // An absent signature differs even from an empty field, so the empty text is sent in that
    // case.
    if (!m_contact || m_contact->signContent() != std::optional<std::string>(signature))
        m_services->updatesigntext(signature);
    m_services->updatevcardInfo(m_window->text(Field::Fax), m_window->text(Field::Telephone),
                                m_window->text(Field::Mobile));
    m_window->closeWindow();
}

// Lengths are checked for all three numbers on every change, digits only for the changed one. A
// telephone of 31 letters therefore queues two alerts, the one about its length first.
void KXUserInfoWindowController::controlTextDidChange(Field field) {
    if (!m_window) return;
    m_edited.insert(field);
    checkLength(Field::Telephone, "电话号码长度不能大于30个字符");
    checkLength(Field::Mobile, "手机号码长度不能大于30个字符");
    checkLength(Field::Fax, "传真号码长度不能大于30个字符");
    if (field == Field::Telephone) checkDigits(field, true, "电话号码只能是数字或者中横杠");
    if (field == Field::Mobile) checkDigits(field, false, "手机号码只能是数字");
    if (field == Field::Fax) checkDigits(field, true, "传真号码只能是数字或者中横杠");
}

void KXUserInfoWindowController::checkLength(Field field, const char* text) {
    // Exactly 30 units pass; 31 raise the alert.
    if (kxUserInfoLength(m_window->text(field)) > kMaxNumberLength) queueAlert("提示", text, field);
}

void KXUserInfoWindowController::checkDigits(Field field, bool dashes, const char* text) {
    std::string value = m_window->text(field);
    if (value.empty()) return;
    // "010-1234" becomes "0101234" and passes, while "-" alone becomes empty, which isPureInt
    // refuses. Without dashes allowed, the text is tested as typed.
    if (dashes && isPureDashCode(value)) std::erase(value, '-');
    if (!isPureInt(value)) queueAlert("提示", text, field);
}

void KXUserInfoWindowController::queueAlert(const std::string& message, const std::string& text,
                                            std::optional<Field> reset) {
    // An open alert stays at the front of the queue until it is dismissed, so this comparison
    // covers it as well as the waiting ones. Only the text is compared.
    for (const Alert& waiting : m_alerts)
        if (waiting.text == text) return;
    m_alerts.push_back({message, text, reset});
    if (!m_alertOpen) showNextAlert();
}

void KXUserInfoWindowController::showNextAlert() {
    // Without a window nothing could dismiss an alert, so the waiting ones are dropped and the
    // flag is cleared; otherwise later alerts would wait for ever.
    if (m_alerts.empty() || !m_window) {
        m_alerts.clear();
        m_alertOpen = false;
        return;
    }
    m_alertOpen = true;
    // The dismissal may come after the controller is destroyed. The weak pointer expires with
    // m_alive, and the callback then returns before touching any member.
    std::weak_ptr<bool> alive = m_alive;
    // The number checks' alerts come as the user types.
    const bool whileTyping = m_alerts.front().reset.has_value();
    m_window->showAlert(m_alerts.front().message, m_alerts.front().text, whileTyping, [this, alive] {
        if (!alive.lock() || m_alerts.empty()) return;
        // Copied because pop_front destroys the alert. m_alertOpen stays true through the restore,
        // so an alert queued meanwhile waits for the showNextAlert call below.
        const std::optional<Field> reset = m_alerts.front().reset;
        m_alerts.pop_front();
        if (m_window && reset) m_window->restoreText(*reset, storedValue(*reset));
        showNextAlert();
    });
}

// Only the three number fields are ever queued for a reset; an absent number, or no record yet,
// gives back an empty field.
std::string KXUserInfoWindowController::storedValue(Field field) const {
    if (!m_contact) return {};
    switch (field) {
    case Field::Telephone: return m_contact->telephone().value_or(std::string());
    case Field::Mobile: return m_contact->mobile().value_or(std::string());
    case Field::Fax: return m_contact->fax().value_or(std::string());
    default: return {};
    }
}

// Scans characters without converting to a number, so a long run of digits cannot overflow. " +12
// " passes; "12 3" fails because the scan stops at the 3, before the end.
bool KXUserInfoWindowController::isPureInt(const std::string& text) {
    const QString value = QString::fromStdString(text);
    qsizetype at = 0;
    const qsizetype size = value.size();
    while (at < size && value[at].isSpace()) ++at;
    if (at < size && (value[at] == u'+' || value[at] == u'-')) ++at;
    const qsizetype digits = at;
    while (at < size && value[at] >= u'0' && value[at] <= u'9') ++at;
    // No digit was passed, as with an empty text, blanks only or a lone sign.
    if (at == digits) return false;
    while (at < size && value[at].isSpace()) ++at;
    return at == size;
}

bool KXUserInfoWindowController::isPureDashCode(const std::string& text) { return text.find('-') != std::string::npos; }
