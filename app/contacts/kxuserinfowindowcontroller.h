#pragma once
// The own-profile window: the signed-in user's card, where the signature,
// the fax number, the office telephone and the mobile number can be
// changed. The name, e-mail, department and job title are only shown.
//
// The numbers are checked as they are typed (controlTextDidChange):
//   - any of the three longer than 30 UTF-16 units: "电话号码长度不能大于30个
//     字符", "手机号码长度不能大于30个字符", "传真号码长度不能大于30个字符";
//   - the changed field, when not empty: the telephone and fax may hold
//     digits and dashes ("电话号码只能是数字或者中横杠", "传真号码只能是数字
//     或者中横杠"), the mobile digits only ("手机号码只能是数字"); the test is
//     isPureInt (an optional sign and any number of digits with blanks
//     around, of whatever size) after the dashes are removed.
// Each failure is an alert (message "提示", the text as it stands) after
// whose dismissal the field gets the stored value back, selected
// (restoreText): what is typed next replaces it. The window shows it as a
// sheet raised while the user types: only Return, Escape or a click answer
// it, never the keys of the number that go on coming. Alerts come one at
// a time: one that a change calls for while another is open waits for it,
// and an alert already open or waiting is not asked for twice.
//
// OK (click) sends the signature when it differs from the stored one (an
// absent one always differs) and always the three numbers, through the
// contact service, then closes. The numbers are stored in the user's card
// as the service sent it: while that card has not been read (a service
// that refused or did not answer it), OK sends nothing, asks for the card
// again and says so in an alert, and the window stays open with what was
// typed; showing the window asks for it again too. KXUserInfoNeedFlush
// refreshes the fields.
//
// Main thread only. It is the main window's own-profile pane
// (app/common/kxuserinfopane.h).
#include <QImage>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/common/kxuserinfopane.h"
#include "platform/notificationcenter.h"

class KXContactData;

class KXUserInfoWindow {
public:
    enum class Field { UserName, Email, Department, Signtext, Mobile, Jobs, Telephone, Fax };
    virtual ~KXUserInfoWindow() = default;
    virtual std::string text(Field field) const = 0;
    // Sets the text without reporting a change; an empty placeholder leaves
    // the field's placeholder as it is.
    virtual void setText(Field field, const std::string& text, const std::string& placeholder) = 0;
    // Gives a field whose typed text was refused its stored text back,
    // selected with the caret at its end: what the user types next replaces
    // it.
    virtual void restoreText(Field field, const std::string& text) = 0;
    virtual void setPhoto(const QImage& image) = 0;
    // A sheet on the window (opened, never run modally); `completion` runs
    // once when it is dismissed. One raised by what the user is typing
    // (`whileTyping`) is not answered by the keys that go on coming.
    virtual void showAlert(const std::string& message, const std::string& informativeText, bool whileTyping,
                           std::function<void()> completion) = 0;
    virtual void showWindow() = 0;
    virtual void closeWindow() = 0;
};

// Where the window's record comes from and where its changes go.
class KXUserInfoServices {
public:
    virtual ~KXUserInfoServices() = default;
    // The signed-in user's record, or null.
    virtual std::shared_ptr<KXContactData> ownContact() = 0;
    virtual void updatesigntext(const std::string& text) = 0;
    virtual void updatevcardInfo(const std::string& fax, const std::string& telephone, const std::string& mobile) = 0;
    // Whether the user's own card of this sign-in has been read from the
    // service: a card stored without it would hold only what was typed.
    virtual bool ownCardRead() = 0;
    // Whether the service refused the latest request for that card (answered
    // it with an error) rather than not answering yet.
    virtual bool ownCardRefused() { return false; }
    // Asks the service for the own card again.
    virtual void fetchOwnCard() = 0;
};

class KXUserInfoWindowController : public KXUserInfoPane {
public:
    using Field = KXUserInfoWindow::Field;
    static constexpr int kMaxNumberLength = 30;

    // On the contact service and the service centre's login name.
    KXUserInfoWindowController();
    // On the caller's services (not owned; they outlive the controller).
    explicit KXUserInfoWindowController(KXUserInfoServices* services);
    ~KXUserInfoWindowController() override;
    KXUserInfoWindowController(const KXUserInfoWindowController&) = delete;
    KXUserInfoWindowController& operator=(const KXUserInfoWindowController&) = delete;

    // Not owned; the window detaches itself when it goes.
    void setWindow(KXUserInfoWindow* window) { m_window = window; }
    KXUserInfoWindow* window() const { return m_window; }

    // Shows the window, then fills it.
    void showWindow() override;
    // Fills the fields from the user's record; without one, nothing changes.
    void updateUserInfo();
    // OK.
    void click();
    // The user changed `field`'s text.
    void controlTextDidChange(Field field);
    const std::shared_ptr<KXContactData>& contact() const { return m_contact; }
    // Alerts open or waiting.
    std::size_t pendingAlerts() const { return m_alerts.size(); }

    // True when the whole text is one integer, blanks around it allowed.
    static bool isPureInt(const std::string& text);
    // True when the text holds a "-".
    static bool isPureDashCode(const std::string& text);

private:
    struct Alert {
        std::string message;
        std::string text;
        // The field given back its stored value once the alert is dismissed.
        std::optional<Field> reset;
    };
    void checkLength(Field field, const char* text);
    void checkDigits(Field field, bool dashes, const char* text);
    void queueAlert(const std::string& message, const std::string& text, std::optional<Field> reset);
    void showNextAlert();
    std::string storedValue(Field field) const;

    std::unique_ptr<KXUserInfoServices> m_ownServices;
    KXUserInfoServices* m_services = nullptr;
    KXUserInfoWindow* m_window = nullptr;
    std::shared_ptr<KXContactData> m_contact;
    // The first one is open while m_alertOpen.
    std::deque<Alert> m_alerts;
    bool m_alertOpen = false;
    // Fields the user typed in since the window was shown.
    std::set<Field> m_edited;
    platform::NotificationCenter::ObserverToken m_token = 0;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
