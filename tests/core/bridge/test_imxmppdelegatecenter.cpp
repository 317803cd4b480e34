/*
 * Checks that events raised on the shared imXmppDelegateCenter reach the matching delegate
 * operation with their arguments intact, on the main thread and in the order of the raises. A
 * raise only queues work; delivery happens when the test main loop runs, and the weak delegate
 * slot of the event's family is read at that moment. A Recorder turns each delivery into a line of
 * text, and the tests compare its log with the expected lines once the loop has run. Because the
 * centre is a process-wide singleton, the fixture empties its slots and drains the loop before and
 * after each of its tests.
 */
#include "core/bridge/imxmppdelegatecenter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "core/model/basenode.h"
#include "core/model/chatmessage.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "core/model/saasappnode.h"
#include "core/utility/kxdispatchqueue.h"
#include "platform/dispatchqueue.h"
#include "platform/testmainloop.h"

namespace {

using namespace std::chrono_literals;
using Center = imXmppDelegateCenter;

// Names the objects a test passes, so a delivery can be written down as text
// that says which very object arrived.
class Names {
public:
    template <class T>
    std::shared_ptr<T> add(std::shared_ptr<T> object, const std::string& name) {
        // Keyed by address and not owning, so the caller has to keep the object alive; a freed
        // address could be reused and carry the wrong name. Adding the same object again renames
        // it.
        m_names[object.get()] = name;
        return object;
    }
    std::string of(const void* object) const {
        // Null and an unknown object get different texts, so a delivery of the wrong object fails
        // the comparison readably instead of looking like a missing one.
        if (!object) return "null";
        auto it = m_names.find(object);
        return it == m_names.end() ? "?" : it->second;
    }

private:
    // A const void key lets nodes of unrelated classes share one map. Register an object under the
    // pointer type it is delivered as, since a pointer to a base class may hold another address.
    std::map<const void*, std::string> m_names;
};

// Quotes a present value, so an empty text reads '' and cannot be confused with an absent one,
// which reads nil.
std::string text(const OptionalText& value) { return value ? "'" + *value + "'" : "nil"; }

// Takes every family and writes each delivery down as
// "selector(arg,arg,...)", noting whether it ran on the main thread.
class Recorder final : public RVAppProtocol,
                       public RVLoginProtocol,
                       public RVReConnProtocol,
                       public RVDisconnectProtocol,
                       public RVLoggerProtocol,
                       public RVVCardProtocol,
                       public RVRosterProtocol,
                       public RVGroupProtocol,
                       public RVDiscussProtocol,
                       public RVMessageProtocol,
                       public RVPicNotifyProtocol,
                       public RVCustomIqProtocol,
                       public RVVersionControlProtocol {
public:
    // The names are borrowed and must outlive the recorder. Without them each object is logged
    // just as "object", which is enough for tests that look at plain values or at order.
    explicit Recorder(const Names* names = nullptr) : m_names(names) {}

    // Returns a copy made under the lock, so the caller can compare it without holding anything.
    std::vector<std::string> log() const {
        std::lock_guard lock(m_mutex);
        return m_log;
    }
    std::size_t size() const {
        std::lock_guard lock(m_mutex);
        return m_log.size();
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_log.clear();
    }
    // Also true when nothing was delivered, so it only means something next to a check of the log.
    bool allOnMainThread() const { return !m_offMain.load(); }
    // Runs inside the next delivery of startReconnect (a modal panel, say).
    std::function<void()> duringStartReconnect;

    // Each override passes its own event id and add() builds the line from it, so a delivery that
    // went to the wrong operation shows up under the wrong selector.
    void OnAppList(const SAASAppNodeList& apps) override { add(RVEvent::OnAppList, {list(apps)}); }
    void OnVelaAppList(const SAASAppNodeList& apps) override { add(RVEvent::OnVelaAppList, {list(apps)}); }
    void LoginResult(int result) override { add(RVEvent::LoginResult, {std::to_string(result)}); }
    void onRealName(const OptionalText& name) override { add(RVEvent::onRealName, {text(name)}); }
    void startReconnect() override {
        // The exchange empties the hook before it runs, so a further startReconnect delivered
        // during the nested loop run logs a plain line instead of starting the hook again. The
        // begin and end lines bracket whatever arrives in between.
        if (auto during = std::exchange(duringStartReconnect, nullptr)) {
            add(RVEvent::startReconnect, {"begin"});
            during();
            add(RVEvent::startReconnect, {"end"});
            return;
        }
        add(RVEvent::startReconnect, {});
    }
    void ReconnectFailed() override { add(RVEvent::ReconnectFailed, {}); }
    void ReconnectSuccess() override { add(RVEvent::ReconnectSuccess, {}); }
    void disconnected(int reason) override { add(RVEvent::disconnected, {std::to_string(reason)}); }
    void HandleLogger(const OptionalText& line) override { add(RVEvent::HandleLogger, {text(line)}); }
    void OnVcard(const std::shared_ptr<BaseNode>& node) override { add(RVEvent::OnVcard, {name(node)}); }
    void OnVcardFailed(const OptionalText& jid, int error) override {
        add(RVEvent::OnVcardFailed, {text(jid), std::to_string(error)});
    }
    void OnRoster(const BaseNodeList& groups) override { add(RVEvent::OnRoster, {list(groups)}); }
    void OnRosterNew(const platform::ObjectRef& object) override { add(RVEvent::OnRosterNew, {name(object)}); }
    void OnPresenceChange(const std::shared_ptr<BaseNode>& node, bool flush) override {
        add(RVEvent::OnPresenceChange, {name(node), flag(flush)});
    }
    void OnGroupCreate(const std::shared_ptr<GroupNode>& g) override { add(RVEvent::OnGroupCreate, {name(g)}); }
    void OnGroupList(const GroupNodeList& groups) override { add(RVEvent::OnGroupList, {list(groups)}); }
    void OnGroupDetails(const std::shared_ptr<GroupNode>& g) override { add(RVEvent::OnGroupDetails, {name(g)}); }
    void OnGroupNameModify(const std::shared_ptr<GroupNode>& g) override { add(RVEvent::OnGroupNameModify, {name(g)}); }
    void OnGroupPublicModify(const std::shared_ptr<GroupNode>& g) override {
        add(RVEvent::OnGroupPublicModify, {name(g)});
    }
    void OnInvited(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                   const OptionalText& d) override {
        add(RVEvent::OnInvited, {text(a), text(b), text(c), text(d)});
    }
    void OnNewMember(const std::shared_ptr<GroupNode>& g, const std::shared_ptr<GroupMember>& m) override {
        add(RVEvent::OnNewMember, {name(g), name(m)});
    }
    void OnRefused(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                   const OptionalText& d) override {
        add(RVEvent::OnRefused, {text(a), text(b), text(c), text(d)});
    }
    void OnRemoved(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                   const OptionalText& d) override {
        add(RVEvent::OnRemoved, {text(a), text(b), text(c), text(d)});
    }
    void OnNickModify(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                      const OptionalText& d) override {
        add(RVEvent::OnNickModify, {text(a), text(b), text(c), text(d)});
    }
    void OnRoleModify(const OptionalText& a, const OptionalText& b, const OptionalText& c, const OptionalText& d,
                      const OptionalText& e, const OptionalText& f, const OptionalText& g) override {
        add(RVEvent::OnRoleModify, {text(a), text(b), text(c), text(d), text(e), text(f), text(g)});
    }
    void OnMemberExit(const std::shared_ptr<GroupNode>& g, const std::shared_ptr<GroupMember>& m) override {
        add(RVEvent::OnMemberExit, {name(g), name(m)});
    }
    void OnRecvSetModify(const OptionalText& a, const OptionalText& b, const OptionalText& c,
                         const OptionalText& d) override {
        add(RVEvent::OnRecvSetModify, {text(a), text(b), text(c), text(d)});
    }
    void OnGroupDroped(const std::shared_ptr<GroupNode>& g) override { add(RVEvent::OnGroupDroped, {name(g)}); }
    void OnNewDiscussNode(const std::shared_ptr<DiscussNode>& d) override { add(RVEvent::OnNewDiscussNode, {name(d)}); }
    void OnDiscussList(const DiscussNodeList& discusses) override { add(RVEvent::OnDiscussList, {list(discusses)}); }
    void OnDiscussDetails(const std::shared_ptr<DiscussNode>& d) override { add(RVEvent::OnDiscussDetails, {name(d)}); }
    void OnInvite(const std::shared_ptr<DiscussNode>& d, const std::shared_ptr<DiscussMember>& inviter,
                  const std::shared_ptr<DiscussMember>& invitee) override {
        add(RVEvent::OnInvite, {name(d), name(inviter), name(invitee)});
    }
    void OnTopicModified(const std::shared_ptr<DiscussNode>& d) override { add(RVEvent::OnTopicModified, {name(d)}); }
    void OnRecvFlagModified(const std::shared_ptr<DiscussNode>& d) override {
        add(RVEvent::OnRecvFlagModified, {name(d)});
    }
    void OnQuit(const OptionalText& discussid, const OptionalText& member) override {
        add(RVEvent::OnQuit, {text(discussid), text(member)});
    }
    void OnMessageRecved(const std::shared_ptr<ChatMessage>& m) override { add(RVEvent::OnMessageRecved, {name(m)}); }
    void OnDiscussMsgRecved(const std::shared_ptr<ChatMessage>& m) override {
        add(RVEvent::OnDiscussMsgRecved, {name(m)});
    }
    void OnGroupMsgRecved(const std::shared_ptr<ChatMessage>& m) override { add(RVEvent::OnGroupMsgRecved, {name(m)}); }
    void OnMailRecved(const OptionalText& sender, const OptionalText& topic, const OptionalText& mailid) override {
        add(RVEvent::OnMailRecved, {text(sender), text(topic), text(mailid)});
    }
    void OnOfflinefileRecved(const OptionalText& jid, const OptionalText& fileName) override {
        add(RVEvent::OnOfflinefileRecved, {text(jid), text(fileName)});
    }
    void OnHeadPicDownload(const OptionalText& id) override { add(RVEvent::OnHeadPicDownload, {text(id)}); }
    // Has an event id of its own although its selector starts like the one-argument form; the log
    // tells them apart by the "pictype:" part.
    void OnHeadPicDownloadPictype(const OptionalText& id, std::int64_t pictype) override {
        add(RVEvent::OnHeadPicDownloadPictype, {text(id), std::to_string(pictype)});
    }
    void OnPicUpload(const OptionalText& picture, std::int64_t code) override {
        add(RVEvent::OnPicUpload, {text(picture), std::to_string(code)});
    }
    void OnPicDownload(const OptionalText& picture, const OptionalText& type, std::int64_t code) override {
        add(RVEvent::OnPicDownload, {text(picture), text(type), std::to_string(code)});
    }
    void OnUnReadMailNum(std::int64_t count) override { add(RVEvent::OnUnReadMailNum, {std::to_string(count)}); }
    void OnNoNeedUpdate() override { add(RVEvent::OnNoNeedUpdate, {}); }
    void OnNeedUpdate(const OptionalText& url, bool force) override {
        add(RVEvent::OnNeedUpdate, {text(url), flag(force)});
    }

private:
    static std::string flag(bool value) { return value ? "true" : "false"; }
    // Taking shared_ptr<const void> lets one helper serve every node type, since the conversion
    // keeps the address that Names looks up.
    std::string name(const std::shared_ptr<const void>& object) const {
        return m_names ? m_names->of(object.get()) : (object ? "object" : "null");
    }
    template <class T>
    std::string list(const std::vector<std::shared_ptr<T>>& objects) const {
        std::string out = "[";
        for (const auto& object : objects) {
            // A size above 1 means that something already follows the opening bracket. An empty
            // list therefore gives "[]" and two entries give "[a,b]".
            if (out.size() > 1) out += ',';
            out += name(object);
        }
        return out + "]";
    }
    // Joins the selector and the arguments into one line: "OnPicUpload:code:" with 'p.png' and -1
    // becomes "OnPicUpload:code:('p.png',-1)". The line is built before the lock is taken, which
    // then covers only the append.
    void add(RVEvent event, std::vector<std::string> args) {
        // The flag is never reset, not even by clear(), so a single delivery off the main thread
        // is still visible at the end of a test.
        if (!platform::DispatchQueue::main()->isCurrent()) m_offMain.store(true);
        std::string line(rvEventSelector(event));
        line += "(";
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (i) line += ',';
            line += args[i];
        }
        line += ")";
        std::lock_guard lock(m_mutex);
        m_log.push_back(std::move(line));
    }

    const Names* m_names;
    // Mutable so that the const readers can lock it.
    mutable std::mutex m_mutex;
    std::vector<std::string> m_log;
    std::atomic<bool> m_offMain{false};
};

// One object fills all the slots, as the recorder converts to each family's protocol. Passing null
// empties them. A new family needs a line here, or its slot would carry over from one test to the
// next.
void setAllSlots(Center* center, const std::shared_ptr<Recorder>& d) {
    center->setAppDelegate(d);
    center->setLoginDelegate(d);
    center->setReconnDelegate(d);
    center->setDiconnDelegate(d);
    center->setLoggerDelegate(d);
    center->setVcardDelegate(d);
    center->setRosterDelegate(d);
    center->setGroupDelegate(d);
    center->setDiscussDelegate(d);
    center->setMessageDelegate(d);
    center->setPicDelegate(d);
    center->setCustomIqDelegate(d);
    center->setVersionCtrlDelegate(d);
}

class ImXmppDelegateCenterTest : public ::testing::Test {
protected:
    void SetUp() override {
        center = Center::instance();
        // The slots are emptied before the loop runs, so leftover events find no delegate and are
        // dropped instead of landing in this test's log.
        setAllSlots(center, nullptr);
        // Events other suites left on their way to the main loop end here.
        loop.runPending();
    }
    void TearDown() override {
        // Same order as in SetUp: events still queued by this test meet empty slots and cannot
        // reach its delegates.
        setAllSlots(center, nullptr);
        loop.runPending();
    }

    platform::TestMainLoop loop;
    // Declared after the loop, so it is destroyed before the loop it refers to. It is also in
    // place before SetUp first asks for the centre.
    platform::TestMainLoop::Scope scope{loop};
    Center* center = nullptr;
};

// Raises each event once with every slot filled, then all of them again with only the group slot
// filled. The first pass checks operation, arguments and timing; the second checks that families
// do not leak into each other.
TEST_F(ImXmppDelegateCenterTest, EveryEventReachesItsOperationWithItsArgumentsOnlyOnTheMainLoop) {
    Names names;
    auto node = names.add(BaseNode::initLeaf(), "node");
    auto top = names.add(BaseNode::init(), "top");
    auto group = names.add(GroupNode::init(), "group");
    auto group2 = names.add(GroupNode::init(), "group2");
    auto member = names.add(GroupMember::init(), "member");
    auto discuss = names.add(DiscussNode::init(), "discuss");
    auto inviter = names.add(DiscussMember::init(), "inviter");
    auto invitee = names.add(DiscussMember::init(), "invitee");
    auto app = names.add(SAASAppNode::init(), "app");
    auto vela = names.add(SAASAppNode::init(), "vela");
    auto message = names.add(ChatMessage::init(), "message");
    platform::ObjectRef object = names.add(std::make_shared<platform::Object>(), "object");

    // raise calls the centre and delivered is the exact line the recorder must write for it.
    struct Row {
        RVEvent event;
        std::function<void(Center*)> raise;
        std::string delivered;
    };
    // Argument values are chosen so that a mix-up shows: neighbouring texts differ, nil and empty
    // text both occur, null objects must pass through, and 5,000,000,000 would not survive a
    // 32-bit count.
    const std::vector<Row> rows = {
        {RVEvent::OnAppList,
         [&](Center* c) {
             c->OnAppList({app, vela});
         },
         "OnAppList:([app,vela])"},
        {RVEvent::OnVelaAppList, [&](Center* c) { c->OnVelaAppList({}); }, "OnVelaAppList:([])"},
        {RVEvent::LoginResult, [](Center* c) { c->LoginResult(0); }, "LoginResult:(0)"},
        {RVEvent::onRealName, [](Center* c) { c->onRealName(std::nullopt); }, "onRealName:(nil)"},
        {RVEvent::startReconnect, [](Center* c) { c->startReconnect(); }, "startReconnect()"},
        {RVEvent::ReconnectFailed, [](Center* c) { c->ReconnectFailed(); }, "ReconnectFailed()"},
        {RVEvent::ReconnectSuccess, [](Center* c) { c->ReconnectSuccess(); }, "ReconnectSuccess()"},
        {RVEvent::disconnected, [](Center* c) { c->disconnected(-7); }, "disconnected:(-7)"},
        {RVEvent::HandleLogger, [](Center* c) { c->HandleLogger("read <<<<<<\n<a/>"); },
         "HandleLogger:('read <<<<<<\n<a/>')"},
        {RVEvent::OnVcard, [&](Center* c) { c->OnVcard(node); }, "OnVcard:(node)"},
        {RVEvent::OnVcardFailed, [](Center* c) { c->OnVcardFailed("a@b", 404); }, "OnVcardFailed:error:('a@b',404)"},
        {RVEvent::OnRoster,
         [&](Center* c) {
             c->OnRoster({top, node});
         },
         "OnRoster:([top,node])"},
        {RVEvent::OnRosterNew, [&](Center* c) { c->OnRosterNew(object); }, "OnRosterNew:(object)"},
        {RVEvent::OnPresenceChange, [&](Center* c) { c->OnPresenceChange(node, true); },
         "OnPresenceChange:flush:(node,true)"},
        {RVEvent::OnGroupCreate, [&](Center* c) { c->OnGroupCreate(group); }, "OnGroupCreate:(group)"},
        {RVEvent::OnGroupList,
         [&](Center* c) {
             // group2 goes first, the reverse of the order of creation, so a list that was sorted
             // on the way would be noticed.
             c->OnGroupList({group2, group});
         },
         "OnGroupList:([group2,group])"},
        {RVEvent::OnGroupDetails, [&](Center* c) { c->OnGroupDetails(group); }, "OnGroupDetails:(group)"},
        {RVEvent::OnGroupNameModify, [&](Center* c) { c->OnGroupNameModify(group2); }, "OnGroupNameModify:(group2)"},
        {RVEvent::OnGroupPublicModify, [&](Center* c) { c->OnGroupPublicModify(group); },
         "OnGroupPublicModify:(group)"},
        {RVEvent::OnInvited, [](Center* c) { c->OnInvited("g1", "Team", "x@y", ""); },
         "OnInvited:groupname:jidinviter:nickinviter:('g1','Team','x@y','')"},
        {RVEvent::OnNewMember, [&](Center* c) { c->OnNewMember(group, member); },
         "OnNewMember:memberNode:(group,member)"},
        {RVEvent::OnRefused, [](Center* c) { c->OnRefused("g2", std::nullopt, "p@q", "P"); },
         "OnRefused:groupname:jidinviter:nickinviter:('g2',nil,'p@q','P')"},
        {RVEvent::OnRemoved, [](Center* c) { c->OnRemoved("g3", "N", "r@s", "R"); },
         "OnRemoved:groupname:jidinviter:nickinviter:('g3','N','r@s','R')"},
        {RVEvent::OnNickModify, [](Center* c) { c->OnNickModify("g4", "N4", "m@n", "nick"); },
         "OnNickModify:groupname:jid:newvalue:('g4','N4','m@n','nick')"},
        {RVEvent::OnRoleModify, [](Center* c) { c->OnRoleModify("1", "2", "3", "4", "5", "6", "7"); },
         "OnRoleModify:groupname:fromid:fromnick:toid:tonick:newrole:('1','2','3','4','5','6','7')"},
        {RVEvent::OnMemberExit, [&](Center* c) { c->OnMemberExit(group, nullptr); },
         "OnMemberExit:memberNode:(group,null)"},
        {RVEvent::OnRecvSetModify, [](Center* c) { c->OnRecvSetModify("g5", "N5", "t@u", "0"); },
         "OnRecvSetModify:groupname:jid:newvalue:('g5','N5','t@u','0')"},
        {RVEvent::OnGroupDroped, [&](Center* c) { c->OnGroupDroped(group2); }, "OnGroupDroped:(group2)"},
        {RVEvent::OnNewDiscussNode, [&](Center* c) { c->OnNewDiscussNode(discuss); }, "OnNewDiscussNode:(discuss)"},
        {RVEvent::OnDiscussList, [&](Center* c) { c->OnDiscussList({discuss}); }, "OnDiscussList:([discuss])"},
        {RVEvent::OnDiscussDetails, [&](Center* c) { c->OnDiscussDetails(discuss); }, "OnDiscussDetails:(discuss)"},
        {RVEvent::OnInvite, [&](Center* c) { c->OnInvite(discuss, inviter, invitee); },
         "OnInvite:inviter:invitee:(discuss,inviter,invitee)"},
        {RVEvent::OnTopicModified, [&](Center* c) { c->OnTopicModified(discuss); }, "OnTopicModified:(discuss)"},
        {RVEvent::OnRecvFlagModified, [&](Center* c) { c->OnRecvFlagModified(nullptr); }, "OnRecvFlagModified:(null)"},
        {RVEvent::OnQuit, [](Center* c) { c->OnQuit("d1", "me@host"); }, "OnQuit:member:('d1','me@host')"},
        {RVEvent::OnMessageRecved, [&](Center* c) { c->OnMessageRecved(message); }, "OnMessageRecved:(message)"},
        {RVEvent::OnDiscussMsgRecved, [&](Center* c) { c->OnDiscussMsgRecved(message); },
         "OnDiscussMsgRecved:(message)"},
        {RVEvent::OnGroupMsgRecved, [&](Center* c) { c->OnGroupMsgRecved(message); }, "OnGroupMsgRecved:(message)"},
        {RVEvent::OnMailRecved, [](Center* c) { c->OnMailRecved("boss", "Hi", "m-1"); },
         "OnMailRecved:topic:mailid:('boss','Hi','m-1')"},
        {RVEvent::OnOfflinefileRecved, [](Center* c) { c->OnOfflinefileRecved("f@g", "a b.txt"); },
         "OnOfflinefileRecved:fileName:('f@g','a b.txt')"},
        {RVEvent::OnHeadPicDownload, [](Center* c) { c->OnHeadPicDownload("h"); }, "OnHeadPicDownload:('h')"},
        {RVEvent::OnHeadPicDownloadPictype, [](Center* c) { c->OnHeadPicDownloadPictype("h2", 2); },
         "OnHeadPicDownload:pictype:('h2',2)"},
        {RVEvent::OnPicUpload, [](Center* c) { c->OnPicUpload("p.png", -1); }, "OnPicUpload:code:('p.png',-1)"},
        {RVEvent::OnPicDownload, [](Center* c) { c->OnPicDownload("q.jpg", "jpg", 0); },
         "OnPicDownload:type:code:('q.jpg','jpg',0)"},
        {RVEvent::OnUnReadMailNum, [](Center* c) { c->OnUnReadMailNum(5'000'000'000); },
         "OnUnReadMailNum:(5000000000)"},
        {RVEvent::OnNoNeedUpdate, [](Center* c) { c->OnNoNeedUpdate(); }, "OnNoNeedUpdate()"},
        {RVEvent::OnNeedUpdate, [](Center* c) { c->OnNeedUpdate("http://127.0.0.1/u", false); },
         "OnNeedUpdate:force:('http://127.0.0.1/u',false)"},
    };

    // A set counts distinct events, so a duplicated row cannot stand in for a missing one. An
    // event added to the enumeration without a row here fails the check below.
    std::set<RVEvent> covered;
    for (const Row& row : rows) covered.insert(row.event);
    EXPECT_EQ(covered.size(), RVEventCount) << "the table covers every event";

    auto recorder = std::make_shared<Recorder>(&names);
    setAllSlots(center, recorder);
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(rvEventSelector(row.event)));
        // The recorder overrides the operation and sits in its slot, so the centre must report it
        // as provided before anything has been raised in this row.
        EXPECT_TRUE(center->respondsTo(row.event));
        row.raise(center);
        // Holds although the raise happens on the main thread itself: the centre queues there too
        // instead of calling the delegate directly.
        EXPECT_EQ(recorder->size(), 0u) << "never delivered inside the raise";
        loop.runPending();
        // Compares the whole log, so a second delivery of the same event would fail as well.
        EXPECT_EQ(recorder->log(), std::vector<std::string>{row.delivered});
        // The next row expects a size of 0 right after its raise.
        recorder->clear();
    }
    EXPECT_TRUE(recorder->allOnMainThread());

    // Each family's slot carries its own events only: with only the group
    // slot set, the other families' events are dropped.
    setAllSlots(center, nullptr);
    center->setGroupDelegate(recorder);
    std::vector<std::string> expected;
    for (const Row& row : rows) {
        row.raise(center);
        // The expectation relies on the same event-to-family mapping that the library offers, so
        // the fixed count of 14 below guards against an event filed under the wrong family.
        if (rvEventFamily(row.event) == RVFamily::Group) expected.push_back(row.delivered);
    }
    loop.runPending();
    EXPECT_EQ(recorder->log(), expected);
    EXPECT_EQ(expected.size(), 14u);
}

TEST_F(ImXmppDelegateCenterTest, DeliveryQueueIsTheMainQueue) {
    auto queue = center->delegateQueue();
    ASSERT_NE(queue, nullptr);
    EXPECT_EQ(queue->dispatchCallbackQueue(), platform::DispatchQueue::main());
    // The test body runs on the main thread, which is the thread the queue is bound to.
    EXPECT_TRUE(queue->isCallOnDispatchQueue());
    EXPECT_EQ(center->delegateQueue(), queue) << "never replaced";
}

TEST_F(ImXmppDelegateCenterTest, SlotIsReadAtDeliveryNotAtRaise) {
    // No names are needed, as the event used here carries only a number.
    auto first = std::make_shared<Recorder>();
    auto second = std::make_shared<Recorder>();

    // Set only after the raise: still receives it.
    center->OnUnReadMailNum(1);
    center->setCustomIqDelegate(first);
    loop.runPending();
    EXPECT_EQ(first->log(), std::vector<std::string>{"OnUnReadMailNum:(1)"});

    // Replaced in between: only the new delegate receives it.
    first->clear();
    center->OnUnReadMailNum(2);
    center->setCustomIqDelegate(second);
    loop.runPending();
    EXPECT_TRUE(first->log().empty());
    EXPECT_EQ(second->log(), std::vector<std::string>{"OnUnReadMailNum:(2)"});

    // Cleared in between: dropped, and setting a delegate later does not bring it back.
    second->clear();
    center->OnUnReadMailNum(3);
    center->setCustomIqDelegate(nullptr);
    // Consumes the event while the slot is empty. The second run below would deliver it if it had
    // been kept for a later delegate.
    loop.runPending();
    center->setCustomIqDelegate(second);
    loop.runPending();
    EXPECT_TRUE(second->log().empty());

    // Destroyed in between: the weak slot reads empty and the event is dropped.
    std::weak_ptr<Recorder> gone = second;
    center->OnUnReadMailNum(4);
    // Releases the only strong reference. The expired weak pointer shows that neither the slot nor
    // the queued event holds another.
    second.reset();
    EXPECT_TRUE(gone.expired()) << "the centre keeps no delegate alive";
    // The getter locks the weak slot, so a destroyed delegate reads as null without anybody having
    // cleared it.
    EXPECT_EQ(center->customIqDelegate(), nullptr);
    loop.runPending();
    EXPECT_TRUE(first->log().empty());
}

// Overrides only the one-argument head-picture event and the login result.
class PartialDelegate final : public RVPicNotifyProtocol, public RVLoginProtocol {
public:
    // Needs no lock, unlike the recorder's log: this test raises, delivers and reads on the one
    // main thread.
    std::vector<std::string> log;
    void OnHeadPicDownload(const OptionalText& id) override { log.push_back("head " + text(id)); }
    void LoginResult(int result) override { log.push_back("login " + std::to_string(result)); }
};

// Two of the five events raised per round are overridden by the delegate; the other three must
// vanish without a trace.
TEST_F(ImXmppDelegateCenterTest, OnlyTheOperationsADelegateProvidesAreDelivered) {
    auto partial = std::make_shared<PartialDelegate>();
    center->setPicDelegate(partial);
    center->setLoginDelegate(partial);
    // The second round repeats the same raises, so whatever was found out about the delegate in
    // the first, provided or not, has to hold afterwards as well.
    for (int round = 0; round < 2; ++round) {
        // Must not fall back to the one-argument form. If it did, "head 'h'" would appear twice in
        // a round.
        center->OnHeadPicDownloadPictype("h", 2);
        center->OnPicUpload("p", -1);
        center->OnHeadPicDownload("h");
        center->onRealName("Real Name");
        center->LoginResult(0);
        loop.runPending();
    }
    EXPECT_EQ(partial->log, (std::vector<std::string>{"head 'h'", "login 0", "head 'h'", "login 0"}));
    // One record for the whole object, although it takes two families.
    EXPECT_FALSE(partial->respondsTo(RVEvent::OnHeadPicDownloadPictype));
    EXPECT_FALSE(partial->respondsTo(RVEvent::OnPicUpload));
    EXPECT_FALSE(partial->respondsTo(RVEvent::onRealName));
    EXPECT_TRUE(partial->respondsTo(RVEvent::OnHeadPicDownload));
    EXPECT_TRUE(partial->respondsTo(RVEvent::LoginResult));
}

TEST_F(ImXmppDelegateCenterTest, EventsOfOneThreadKeepTheirOrderAcrossFamiliesAlsoInANestedRun) {
    auto recorder = std::make_shared<Recorder>();
    setAllSlots(center, recorder);
    // The first delivery runs the main loop again (a modal alert): the later
    // events arrive inside it, in order; an event raised inside a delivery
    // is not delivered inside the raise.
    recorder->duringStartReconnect = [&] {
        // Raised from inside a delivery. The log still holds only "startReconnect(begin)", which
        // shows that the raise did nothing but queue.
        center->OnNoNeedUpdate();
        EXPECT_EQ(recorder->size(), 1u);
        // The nested run delivers the three events that were already waiting and then
        // OnNoNeedUpdate, all before the outer delivery returns. That is why "startReconnect(end)"
        // comes last in the expected log.
        loop.runPending();
    };
    // These four raises are spread over three families, so the order can only hold if the families
    // share one queue.
    center->startReconnect();
    center->disconnected(2);
    center->HandleLogger("info ======\nx");
    center->ReconnectFailed();
    loop.runPending();
    EXPECT_EQ(recorder->log(),
              (std::vector<std::string>{"startReconnect(begin)", "disconnected:(2)", "HandleLogger:('info ======\nx')",
                                        "ReconnectFailed()", "OnNoNeedUpdate()", "startReconnect(end)"}));
}

TEST_F(ImXmppDelegateCenterTest, EventsRaisedOnWorkerQueuesArriveOnTheMainThreadInOrder) {
    auto recorder = std::make_shared<Recorder>();
    setAllSlots(center, recorder);
    // Worker A raises two events per pass and worker B one, which gives the 3 * 200 = 600
    // deliveries awaited below.
    constexpr int kPerWorker = 200;
    auto workerA = platform::DispatchQueue::create("events.a");
    auto workerB = platform::DispatchQueue::create("events.b");
    // Raisers check the slot on their own thread first, as the core does.
    workerA->async([&] {
        for (int i = 0; i < kPerWorker; ++i) {
            if (center->reconnDelegate()) center->startReconnect();
            if (center->diconnDelegate()) center->disconnected(i);
        }
    });
    workerB->async([&] {
        for (int i = 0; i < kPerWorker; ++i)
            if (center->picDelegate()) center->OnPicUpload(std::to_string(i), i);
    });
    // Runs the main loop on this thread while the workers raise, so raising and delivering
    // overlap. The limit turns a lost event into a failure instead of a hang.
    ASSERT_TRUE(loop.runUntil([&] { return recorder->size() == 3 * kPerWorker; }, 30s));
    // The blocks refer to locals of this test, so both queues are stopped before the function
    // ends.
    workerA->stop();
    workerB->stop();
    EXPECT_TRUE(recorder->allOnMainThread());

    // Each worker's events keep their order; the two workers interleave freely.
    std::vector<std::string> fromA, fromB, expectedA, expectedB;
    // rfind with position 0 is a prefix test. The conditional picks the vector and the line is
    // appended to it, which splits the mixed log by worker and keeps the relative order of each.
    for (const auto& line : recorder->log()) (line.rfind("OnPicUpload", 0) == 0 ? fromB : fromA).push_back(line);
    for (int i = 0; i < kPerWorker; ++i) {
        expectedA.push_back("startReconnect()");
        expectedA.push_back("disconnected:(" + std::to_string(i) + ")");
        expectedB.push_back("OnPicUpload:code:('" + std::to_string(i) + "'," + std::to_string(i) + ")");
    }
    EXPECT_EQ(fromA, expectedA);
    EXPECT_EQ(fromB, expectedB);
}

TEST_F(ImXmppDelegateCenterTest, ABurstOfPresenceChangesTakesFewMainLoopTasksAndKeepsItsOrder) {
    // Sign-in to a large organisation: 20,000 colleagues come online at once.
    // One main-loop task each kept the window's hand-over waiting behind them.
    Names names;
    auto recorder = std::make_shared<Recorder>(&names);
    setAllSlots(center, recorder);
    constexpr std::size_t kPeople = 20000;
    // Owns the nodes for the whole test, because Names only remembers their addresses.
    std::vector<std::shared_ptr<BaseNode>> people;
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < kPeople; ++i) {
        people.push_back(names.add(BaseNode::initLeaf(), "p" + std::to_string(i)));
        // The flag is false for 0, 3, 6 and so on, so neighbours in one batch carry different
        // flags and each change must keep its own.
        expected.push_back("OnPresenceChange:flush:(p" + std::to_string(i) + "," + (i % 3 ? "true" : "false") + ")");
    }
    auto worker = platform::DispatchQueue::create("events.presences");
    // sync returns only when the block is done, so all the raises are queued before the loop turns
    // and the count below is not a race.
    worker->sync([&] {
        for (std::size_t i = 0; i < kPeople; ++i)
            if (center->rosterDelegate()) center->OnPresenceChange(people[i], i % 3 != 0);
    });
    worker->stop();
    const std::size_t tasks = loop.pendingCount();
    // Full batches give the quotient, and a partly filled last one adds a task. If the limit were
    // 256, 20000 / 256 is 78 with a remainder, so 79 tasks would be expected and 78 or 79
    // accepted.
    EXPECT_GE(tasks, kPeople / Center::kPresenceBatchLimit);
    EXPECT_LE(tasks, kPeople / Center::kPresenceBatchLimit + 1);
    loop.runPending();
    EXPECT_TRUE(recorder->allOnMainThread());
    // Batching must not be visible to the delegate: it still gets one call per change, in the
    // order of the raises.
    EXPECT_EQ(recorder->log(), expected);
}

TEST_F(ImXmppDelegateCenterTest, PresenceChangesAndOtherEventsArriveInTheOrderOfTheirRaises) {
    Names names;
    auto recorder = std::make_shared<Recorder>(&names);
    setAllSlots(center, recorder);
    auto a = names.add(BaseNode::initLeaf(), "a");
    auto b = names.add(BaseNode::initLeaf(), "b");
    auto c = names.add(BaseNode::initLeaf(), "c");
    auto card = names.add(BaseNode::initLeaf(), "card");
    center->OnPresenceChange(a, true);
    center->OnPresenceChange(b, true);
    center->OnVcard(card);
    center->OnPresenceChange(c, false);
    center->disconnected(1);
    center->OnPresenceChange(a, false);
    // Six raises make five tasks: a and b share a batch, then come the card, c, disconnected and
    // the last a. An event of another kind ends the batch, since a change joining an earlier one
    // would overtake that event.
    EXPECT_EQ(loop.pendingCount(), 5u);
    // Raised once the first batch is delivered: the change joins the batch
    // that still waits, the event after it follows.
    bool raisedLater = false;
    loop.runUntil(
        [&] {
            // A size of 2 means that the first batch, a and b, has been delivered while the rest
            // still waits. The flag is needed because the predicate can be called again before the
            // size changes.
            if (!raisedLater && recorder->size() == 2) {
                raisedLater = true;
                // The last waiting task is the batch holding a, so b is added to it.
                // ReconnectFailed then follows as a task of its own.
                center->OnPresenceChange(b, false);
                center->ReconnectFailed();
            }
            // Never satisfied on purpose, so the loop keeps running until the time limit and
            // everything queued gets delivered.
            return false;
        },
        100ms);
    EXPECT_EQ(loop.pendingCount(), 0u);
    EXPECT_EQ(recorder->log(),
              (std::vector<std::string>{"OnPresenceChange:flush:(a,true)", "OnPresenceChange:flush:(b,true)",
                                        "OnVcard:(card)", "OnPresenceChange:flush:(c,false)", "disconnected:(1)",
                                        "OnPresenceChange:flush:(a,false)", "OnPresenceChange:flush:(b,false)",
                                        "ReconnectFailed()"}));
}

TEST_F(ImXmppDelegateCenterTest, SlotsChangeWhileOtherThreadsRaise) {
    // The main thread sets, replaces and clears a slot while a worker reads it
    // and raises: every delivery reaches a live delegate or none.
    auto worker = platform::DispatchQueue::create("events.raiser");
    std::atomic<bool> done{false};
    worker->async([&] {
        // The getter returns a strong reference that lasts for the whole raise, so the recorder
        // cannot disappear between the check and the call. The worker may therefore be the one
        // that releases it last.
        for (int i = 0; i < 2000; ++i)
            if (auto d = center->loggerDelegate()) center->HandleLogger("line");
        done.store(true);
    });
    std::size_t delivered = 0;
    // Each pass uses a new recorder, so the slot keeps changing between a live object, another
    // live object and null while the worker reads it.
    while (!done.load()) {
        auto d = std::make_shared<Recorder>();
        center->setLoggerDelegate(d);
        loop.runPending();
        // Deliveries happen only inside runPending on this thread, so the size is final here.
        delivered += d->size();
        center->setLoggerDelegate(nullptr);
    }  // each recorder is destroyed here, with events for it possibly in flight
    worker->stop();
    // The slot is empty by now, so events that are still queued are dropped here and do not
    // outlast the test.
    loop.runPending();
    // Only an upper bound can be checked. How many events find a delegate depends on timing, but
    // 2000 passes can raise no more than 2000.
    EXPECT_LE(delivered, 2000u);
}

// Made first on a core thread while the main thread is busy elsewhere (for
// example waiting for that very thread): creation must not wait for the main
// loop, and events raised before the main loop turns arrive in order. Runs in
// a fresh process, where the centre does not exist yet.
void firstUseOnAWorkerThread() {
    platform::TestMainLoop loop;
    platform::TestMainLoop::Scope scope(loop);
    auto recorder = std::make_shared<Recorder>();
    // launch::async forces a separate thread. A deferred call would run inside get() on this
    // thread and prove nothing about a worker.
    auto made = std::async(std::launch::async, [&] {
        Center* center = Center::instance();
        center->disconnected(1);
        return center;
    });
    // Nothing runs the main loop during this wait, so creation that depended on it would time out.
    // _Exit leaves at once, whereas a normal return would block in the future's destructor until
    // the stuck thread ended.
    if (made.wait_for(10s) != std::future_status::ready) std::_Exit(2);  // creation waited for the main loop
    Center* center = made.get();
    // Set after the first event was raised, which must still arrive because the slot is read at
    // delivery.
    center->setDiconnDelegate(recorder);
    // Raised on the main thread before the loop has turned, and it must queue up behind the event
    // from the worker.
    center->disconnected(2);
    loop.runPending();
    // The queue must belong to the main thread although a worker created the centre.
    const bool bound = center->delegateQueue()->dispatchCallbackQueue() == platform::DispatchQueue::main();
    // Raised after the loop has turned once, so the order is checked across the start phase as
    // well as within it.
    center->disconnected(3);
    loop.runPending();
    const bool ordered =
        recorder->log() == std::vector<std::string>{"disconnected:(1)", "disconnected:(2)", "disconnected:(3)"};
    center->setDiconnDelegate(nullptr);
    // Exit code 0 means success, 3 a wrong queue or order, and 2 above a blocked creation.
    // Destructors and static clean-up are skipped, so they cannot change the result.
    std::_Exit(bound && ordered ? 0 : 3);
}

// Uses no fixture on purpose of the check: the fixture's SetUp calls instance() and would create
// the centre beforehand.
TEST(ImXmppDelegateCenterDeathTest, FirstUseOnAWorkerThreadDoesNotWaitForTheMainLoop) {
    // This style starts the test program again for the child process, while the fast style would
    // fork this one together with a centre made by earlier tests.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The empty pattern matches whatever goes to stderr, so the exit code alone decides.
    EXPECT_EXIT(firstUseOnAWorkerThread(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
