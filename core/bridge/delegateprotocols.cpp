/*
 * Maps the events of RVEvent to their selector text and family, and keeps each delegate's record
 * of operations it does not provide. The table is indexed directly by enum value, so the two
 * lookups need no search. The delegate side is a single 64-bit mask with one bit per event: an
 * empty default calls notProvided(), which sets the bit, and respondsTo() later reads it. Values
 * outside the enumeration are caught by a range check before any index or shift.
 */
#include "core/bridge/delegateprotocols.h"

namespace {

// One table row; its position, not its content, ties it to an event. A surplus row fails to
// compile, but a missing one does not: std::array would fill the tail with an empty selector and
// family App, and rows after the gap would answer for the wrong event.
struct EventInfo {
    std::string_view selector;
    RVFamily family;
};

// In the order of RVEvent.
constexpr std::array<EventInfo, RVEventCount> kEvents{{
    {"OnAppList:", RVFamily::App},
    {"OnVelaAppList:", RVFamily::App},
    {"LoginResult:", RVFamily::Login},
    {"onRealName:", RVFamily::Login},
    {"startReconnect", RVFamily::ReConn},
    {"ReconnectFailed", RVFamily::ReConn},
    {"ReconnectSuccess", RVFamily::ReConn},
    {"disconnected:", RVFamily::Disconnect},
    {"HandleLogger:", RVFamily::Logger},
    {"OnVcard:", RVFamily::VCard},
    {"OnVcardFailed:error:", RVFamily::VCard},
    {"OnRoster:", RVFamily::Roster},
    {"OnRosterNew:", RVFamily::Roster},
    {"OnPresenceChange:flush:", RVFamily::Roster},
    {"OnGroupCreate:", RVFamily::Group},
    {"OnGroupList:", RVFamily::Group},
    {"OnGroupDetails:", RVFamily::Group},
    {"OnGroupNameModify:", RVFamily::Group},
    {"OnGroupPublicModify:", RVFamily::Group},
    {"OnInvited:groupname:jidinviter:nickinviter:", RVFamily::Group},
    {"OnNewMember:memberNode:", RVFamily::Group},
    {"OnRefused:groupname:jidinviter:nickinviter:", RVFamily::Group},
    {"OnRemoved:groupname:jidinviter:nickinviter:", RVFamily::Group},
    {"OnNickModify:groupname:jid:newvalue:", RVFamily::Group},
    {"OnRoleModify:groupname:fromid:fromnick:toid:tonick:newrole:", RVFamily::Group},
    {"OnMemberExit:memberNode:", RVFamily::Group},
    {"OnRecvSetModify:groupname:jid:newvalue:", RVFamily::Group},
    {"OnGroupDroped:", RVFamily::Group},
    {"OnNewDiscussNode:", RVFamily::Discuss},
    {"OnDiscussList:", RVFamily::Discuss},
    {"OnDiscussDetails:", RVFamily::Discuss},
    {"OnInvite:inviter:invitee:", RVFamily::Discuss},
    {"OnTopicModified:", RVFamily::Discuss},
    {"OnRecvFlagModified:", RVFamily::Discuss},
    {"OnQuit:member:", RVFamily::Discuss},
    {"OnMessageRecved:", RVFamily::Message},
    {"OnDiscussMsgRecved:", RVFamily::Message},
    {"OnGroupMsgRecved:", RVFamily::Message},
    {"OnMailRecved:topic:mailid:", RVFamily::Message},
    {"OnOfflinefileRecved:fileName:", RVFamily::Message},
    {"OnHeadPicDownload:", RVFamily::PicNotify},
    {"OnHeadPicDownload:pictype:", RVFamily::PicNotify},
    {"OnPicUpload:code:", RVFamily::PicNotify},
    {"OnPicDownload:type:code:", RVFamily::PicNotify},
    {"OnUnReadMailNum:", RVFamily::CustomIq},
    {"OnNoNeedUpdate", RVFamily::VersionControl},
    {"OnNeedUpdate:force:", RVFamily::VersionControl},
}};

// The event's place in the mask: disconnected has value 7, so its bit is 0x80. The one is 64 bits
// wide because the values go past 31, and callers check the range first since shifting by 64 or
// more is undefined.
constexpr std::uint64_t bit(RVEvent event) { return std::uint64_t{1} << static_cast<unsigned>(event); }

}  // namespace

std::string_view rvEventSelector(RVEvent event) {
    const auto index = static_cast<std::size_t>(event);
    return index < kEvents.size() ? kEvents[index].selector : std::string_view{};
}

RVFamily rvEventFamily(RVEvent event) {
    const auto index = static_cast<std::size_t>(event);
    return index < kEvents.size() ? kEvents[index].family : RVFamily::App;
}

// A fresh delegate has an empty mask and so answers yes to every valid event; the first delivery
// that reaches an empty default turns the answer to no for good, as bits are never cleared.
bool RVDelegateBase::respondsTo(RVEvent event) const {
    if (static_cast<std::size_t>(event) >= RVEventCount) return false;
    return (m_notProvided.load(std::memory_order_relaxed) & bit(event)) == 0;
}

void RVDelegateBase::notProvided(RVEvent event) const {
    if (static_cast<std::size_t>(event) >= RVEventCount) return;
    // The atomic OR keeps marks made by other threads at the same moment, and marking twice
    // changes nothing. Relaxed order is enough because the mask guards no other data.
    m_notProvided.fetch_or(bit(event), std::memory_order_relaxed);
}
