#pragma once
// The contact card window: one small borderless window for the whole
// application showing a person, a discussion, a group or a member of either,
// with a chat button. The chat header and the member lists open it:
//
//     KXContactInfoWindowController::showCard(record);
//
// with a record from the contact service (KXContactService::getContactWithJid,
// the member form for a member), or showCardForJid() to look it up first.
//
// What the card shows depends on the record's type:
//   0 person: the big head picture, grey while the presence is 6, 255 or 0
//     (a member record never gets a presence, so it shows grey), or "geren"
//     / "geren1" without one; the department, telephone, mobile, e-mail,
//     signature and job-title lines.
//   1 discussion: "taolun"; the topic line. The record's name becomes the
//     localized "discuss" and its signature absent.
//   2 (any other) group: "qun"; the "GroupID" line shows the group's JID
//     and the "Public" line its notice. The record's signature becomes
//     absent, its department the JID and its telephone the notice.
// Those writes go into the contact service's shared record, as the other
// views of the same record rely on; the service's next refresh restores the
// name and the notice.
//
// The chat button posts "openChat" with the record's node and closes the
// window. Main thread only; the window is KXContactInfoWindow.
#include <memory>
#include <string>

#include "app/contacts/kxcardpicture.h"

class KXContactData;

// Everything the window shows, decided here.
struct KXContactCard {
    KXCardPicture picture;
    std::string nick;
    // Labels, localized, each ending in ":".
    std::string departTitle;
    std::string telTitle;
    std::string mobileTitle;
    std::string emailTitle;
    std::string signTitle;
    std::string lastTitle;
    // The values beside them (empty text for an absent field).
    std::string department;
    std::string telephone;
    std::string mobile;
    std::string email;
    std::string sign;
    std::string title;
    // The discussion's topic line (discussTilte).
    std::string discussTopic;
    bool showTopic = false;
    bool showTelephone = true;
    bool showMobile = true;
    bool showEmail = true;
    bool showSign = true;
    bool showTitle = true;
};

class KXContactInfoWindow {
public:
    virtual ~KXContactInfoWindow() = default;
    // Shows the card and brings the window to the front.
    virtual void showCard(const KXContactCard& card) = 0;
    virtual void closeWindow() = 0;
};

class KXContactInfoWindowController {
public:
    static constexpr std::uint64_t kPerson = 0;
    static constexpr std::uint64_t kDiscussion = 1;

    KXContactInfoWindowController();
    ~KXContactInfoWindowController();
    KXContactInfoWindowController(const KXContactInfoWindowController&) = delete;
    KXContactInfoWindowController& operator=(const KXContactInfoWindowController&) = delete;

    // The application's one card window controller, made on first use.
    static KXContactInfoWindowController& shareinstance();
    // setContact and showWindow on shareinstance(); a null record shows
    // nothing.
    static void showCard(const std::shared_ptr<KXContactData>& record);
    // The contact service's record of the JID (type 0 person, 1 discussion,
    // 2 group; with memberOf, the member `jid` of that group or discussion),
    // shown with showCard. An empty JID or one without a record shows
    // nothing.
    static void showCardForJid(const std::string& jid, std::uint64_t type = kPerson,
                               const std::string& memberOf = std::string());

    // The window (not owned; null: nothing is shown). The window detaches
    // itself when it goes.
    void setWindow(KXContactInfoWindow* window) { m_window = window; }
    KXContactInfoWindow* window() const { return m_window; }

    // Keeps the record after its updateContactInfo().
    void setContact(std::shared_ptr<KXContactData> record);
    const std::shared_ptr<KXContactData>& contact() const { return m_contact; }
    // Arranges the card for the record's type (writing the discussion and
    // group fields into the record) and shows the window.
    void showWindow();
    // The card as last arranged.
    const KXContactCard& card() const { return m_card; }
    // The chat button: "openChat" with the record's node, then closes.
    void onOpenChat();
    void clickMe() {}

    // The card of a record, without changing it (the window's own pictures
    // and labels for its type); used by showWindow after the record's writes.
    static KXContactCard cardFor(const KXContactData& record);

private:
    std::shared_ptr<KXContactData> m_contact;
    KXContactCard m_card;
    KXContactInfoWindow* m_window = nullptr;
};
