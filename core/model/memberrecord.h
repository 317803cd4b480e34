#pragma once
// The member list of a multi-user chat record (a group or a discussion), as
// a CRTP base: member JID text -> member. The list is replaced whole on every
// change, so a reader always holds a consistent snapshot. The record owns its
// members; each member links back to it weakly through `LinkOwner`.
//
// Derived offers `init()`, `propertyListKeys()` and the key-driven access;
// its "memberlist" key reads and writes through memberlistValue() and
// setMemberlistValue().
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/utility/fieldlock.h"
#include "platform/value.h"

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
class MemberRecord {
public:
    using MemberList = std::map<std::string, std::shared_ptr<Member>>;

    // The members as a snapshot; later changes of the record do not show in it.
    MemberList memberlist() const { return *m_lock.read(m_memberlist); }
    // Without copying the list: whether there are members, and the member of
    // that JID (null when there is none).
    bool hasMembers() const { return !m_lock.read(m_memberlist)->empty(); }
    std::shared_ptr<Member> member(const std::string& jid) const {
        const auto list = m_lock.read(m_memberlist);
        const auto found = list->find(jid);
        return found == list->end() ? nullptr : found->second;
    }
    void setMemberlist(MemberList members) {
        m_lock.write(m_memberlist, std::make_shared<const MemberList>(std::move(members)));
    }
    // Copy-on-write edits of the member list (one indivisible step each).
    void addMember(const std::string& jid, std::shared_ptr<Member> member);
    // Adds or replaces several members, in order, in one copy of the list.
    void addMembers(std::vector<std::pair<std::string, std::shared_ptr<Member>>> members);
    void removeMember(const std::string& jid);

    // The present values of propertyListKeys(); "memberlist" is a dictionary
    // of the members' own forms (always present).
    platform::Dictionary propertyListRepresentation() const;
    // Members read from their forms link back to the new record; entries
    // that are not a member's form are dropped.
    static std::shared_ptr<Derived> initWithPropertyList(const platform::Dictionary& plist);

protected:
    // "memberlist" by key: a dictionary of member objects. Writing keeps the
    // entries that are members and drops the rest.
    platform::Value memberlistValue() const;
    void setMemberlistValue(const platform::Value& value);

private:
    const Derived& record() const { return static_cast<const Derived&>(*this); }

    FieldLock m_lock;
    std::shared_ptr<const MemberList> m_memberlist = std::make_shared<const MemberList>();
};

// The list being replaced (and a member leaving with it) is released after
// the lock, so no destructor runs under it.
template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
void MemberRecord<Derived, Member, LinkOwner>::addMember(const std::string& jid, std::shared_ptr<Member> member) {
    std::shared_ptr<const MemberList> replaced;
    m_lock.locked([&] {
        auto replacement = std::make_shared<MemberList>(*m_memberlist);
        (*replacement)[jid].swap(member);
        replaced = std::exchange(m_memberlist, std::move(replacement));
    });
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
void MemberRecord<Derived, Member, LinkOwner>::addMembers(
    std::vector<std::pair<std::string, std::shared_ptr<Member>>> members) {
    if (members.empty()) return;
    std::shared_ptr<const MemberList> replaced;
    m_lock.locked([&] {
        auto replacement = std::make_shared<MemberList>(*m_memberlist);
        for (auto& [jid, member] : members) (*replacement)[jid].swap(member);
        replaced = std::exchange(m_memberlist, std::move(replacement));
    });
    // The replaced members leave with `members`, after the lock.
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
void MemberRecord<Derived, Member, LinkOwner>::removeMember(const std::string& jid) {
    std::shared_ptr<const MemberList> replaced;
    m_lock.locked([&] {
        if (!m_memberlist->count(jid)) return;
        auto replacement = std::make_shared<MemberList>(*m_memberlist);
        replacement->erase(jid);
        replaced = std::exchange(m_memberlist, std::move(replacement));
    });
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
platform::Value MemberRecord<Derived, Member, LinkOwner>::memberlistValue() const {
    platform::Dictionary members;
    for (auto& [jid, member] : memberlist())
        if (member) members.emplace(jid, platform::Value(member));
    return platform::Value(std::move(members));
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
void MemberRecord<Derived, Member, LinkOwner>::setMemberlistValue(const platform::Value& value) {
    MemberList members;
    if (const platform::Dictionary* entries = value.asDictionary())
        for (const auto& [jid, entry] : *entries)
            if (auto member = entry.template asObjectOf<Member>()) members.emplace(jid, std::move(member));
    setMemberlist(std::move(members));
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
platform::Dictionary MemberRecord<Derived, Member, LinkOwner>::propertyListRepresentation() const {
    platform::Dictionary form;
    for (const std::string& key : Derived::propertyListKeys()) {
        if (key == "memberlist") {
            platform::Dictionary members;
            for (const auto& [jid, member] : memberlist())
                if (member) members.emplace(jid, member->propertyListRepresentation());
            form.emplace(key, std::move(members));
        } else if (platform::Value value = record().valueForKey(key); !value.isAbsent()) {
            form.emplace(key, std::move(value));
        }
    }
    return form;
}

template <class Derived, class Member, void (Member::*LinkOwner)(const std::shared_ptr<Derived>&)>
std::shared_ptr<Derived> MemberRecord<Derived, Member, LinkOwner>::initWithPropertyList(
    const platform::Dictionary& plist) {
    auto owner = Derived::init();
    for (const std::string& key : Derived::propertyListKeys()) {
        auto found = plist.find(key);
        const platform::Value absent;
        const platform::Value& value = found == plist.end() ? absent : found->second;
        if (key != "memberlist") {
            owner->setValueForKey(key, value);
            continue;
        }
        MemberList members;
        if (const platform::Dictionary* entries = value.asDictionary()) {
            for (const auto& [jid, entry] : *entries) {
                const platform::Dictionary* memberForm = entry.asDictionary();
                if (!memberForm) continue;
                auto member = Member::initWithPropertyList(*memberForm);
                ((*member).*LinkOwner)(owner);
                members.emplace(jid, std::move(member));
            }
        }
        owner->setMemberlist(std::move(members));
    }
    return owner;
}
