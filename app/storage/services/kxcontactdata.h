#pragma once
// What a card, a list row or a chat header shows of one person, group or
// discussion. The contact service builds these records, keeps one per id
// (or per member JID) and hands the same object to every caller, so a field
// one view writes is seen by every other view of that contact.
//
// Main thread only; no locks. Texts are std::optional: absent and empty
// differ. A null QImage means "no image".
#include <QImage>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "platform/object.h"

class KXContactData {
public:
    using OptionalText = std::optional<std::string>;

    // The person, group or discussion; for a member record the member's JID.
    const OptionalText& jid() const { return m_jid; }
    void setJid(OptionalText value) { m_jid = std::move(value); }
    // Display name.
    const OptionalText& nick() const { return m_nick; }
    void setNick(OptionalText value) { m_nick = std::move(value); }
    // 0 person, 1 discussion, 2 group.
    std::uint64_t type() const { return m_type; }
    void setType(std::uint64_t value) { m_type = value; }
    // The person's presence value; 0 for groups and discussions.
    std::uint64_t status() const { return m_status; }
    void setStatus(std::uint64_t value) { m_status = value; }
    const OptionalText& picID() const { return m_picID; }
    void setPicID(OptionalText value) { m_picID = std::move(value); }
    const OptionalText& picServer() const { return m_picServer; }
    void setPicServer(OptionalText value) { m_picServer = std::move(value); }
    // The person's signature; for a group, its notice.
    const OptionalText& signContent() const { return m_signContent; }
    void setSignContent(OptionalText value) { m_signContent = std::move(value); }
    const OptionalText& fax() const { return m_fax; }
    void setFax(OptionalText value) { m_fax = std::move(value); }
    // The account name in mail form, derived from the JID.
    const OptionalText& email() const { return m_email; }
    void setEmail(OptionalText value) { m_email = std::move(value); }
    // Job title.
    const OptionalText& title() const { return m_title; }
    void setTitle(OptionalText value) { m_title = std::move(value); }
    const OptionalText& mobile() const { return m_mobile; }
    void setMobile(OptionalText value) { m_mobile = std::move(value); }
    // The short in-house number.
    const OptionalText& tel950() const { return m_tel950; }
    void setTel950(OptionalText value) { m_tel950 = std::move(value); }
    // Office telephone.
    const OptionalText& telephone() const { return m_telephone; }
    void setTelephone(OptionalText value) { m_telephone = std::move(value); }
    const QImage& smallHeadImage() const { return m_smallHeadImage; }
    void setSmallHeadImage(QImage value) { m_smallHeadImage = std::move(value); }
    const QImage& bigHeadImage() const { return m_bigHeadImage; }
    void setBigHeadImage(QImage value) { m_bigHeadImage = std::move(value); }
    // The first display group of the person's node.
    const OptionalText& department() const { return m_department; }
    void setDepartment(OptionalText value) { m_department = std::move(value); }
    // Discussion topic.
    const OptionalText& distopical() const { return m_distopical; }
    void setDistopical(OptionalText value) { m_distopical = std::move(value); }
    // The group's "public" field as the service sends it: a flag ("1"
    // public, "0" not), which the card shows on its own line.
    const OptionalText& groupPublic() const { return m_groupPublic; }
    void setGroupPublic(OptionalText value) { m_groupPublic = std::move(value); }
    // What a group's notice line (the chat header, the member pane) shows of
    // that field: nothing for a bare flag, which reads as a stray "1" under
    // the group's name; anything else as it is.
    static OptionalText groupNoticeText(const OptionalText& groupPublic);
    const OptionalText& groupID() const { return m_groupID; }
    void setGroupID(OptionalText value) { m_groupID = std::move(value); }
    // The core node the record was built from: a BaseNode (person or
    // member), a GroupNode or a DiscussNode; null when there was none.
    const std::shared_ptr<platform::Object>& node() const { return m_node; }
    void setNode(std::shared_ptr<platform::Object> value) { m_node = std::move(value); }

    // Fills the person fields still absent from the core's user node: the
    // record's node when it is a person's, else the roster's node of the
    // JID. Group and discussion records, and JIDs the roster does not know,
    // stay as they are. A text field that holds empty text counts as filled,
    // except the department, which an empty text does not hold. A head
    // picture not downloaded yet stays null, so a later call fills it.
    // Returns this record; safe to call any number of times.
    KXContactData& updateContactInfo();

private:
    OptionalText m_jid;
    OptionalText m_nick;
    std::uint64_t m_type = 0;
    std::uint64_t m_status = 0;
    OptionalText m_picID;
    OptionalText m_picServer;
    OptionalText m_signContent;
    OptionalText m_fax;
    OptionalText m_email;
    OptionalText m_title;
    OptionalText m_mobile;
    OptionalText m_tel950;
    OptionalText m_telephone;
    QImage m_smallHeadImage;
    QImage m_bigHeadImage;
    OptionalText m_department;
    OptionalText m_distopical;
    OptionalText m_groupPublic;
    OptionalText m_groupID;
    std::shared_ptr<platform::Object> m_node;
};
