/*
 * Keeps a participant's two texts and its link to the discussion, with the nick serving as search
 * text and sort key, so it is set through setNamingText() while the jid takes the plain setText().
 */
#include "core/model/discussmember.h"

#include <utility>

#include "core/model/discussnode.h"

std::shared_ptr<DiscussMember> DiscussMember::init() { return make(); }

const std::vector<DiscussMember::Field>& DiscussMember::fields() {
    static const std::vector<Field> table = {
        {"jid", &DiscussMember::m_jid},
        {"nick", &DiscussMember::m_nick, kNamingText},
    };
    return table;
}

OptionalText DiscussMember::nick() const { return text(&DiscussMember::m_nick); }
void DiscussMember::setNick(OptionalText nick) { setNamingText(&DiscussMember::m_nick, std::move(nick)); }
OptionalText DiscussMember::jid() const { return text(&DiscussMember::m_jid); }
void DiscussMember::setJid(OptionalText jid) { setText(&DiscussMember::m_jid, std::move(jid)); }

// The weak link is copied out under the lock and then promoted; the caller shares ownership of the
// discussion for as long as it holds the result.
std::shared_ptr<DiscussNode> DiscussMember::discussnode() const { return m_fields.read(m_discussnode).lock(); }
void DiscussMember::setDiscussnode(const std::shared_ptr<DiscussNode>& discussion) {
    m_fields.write(m_discussnode, std::weak_ptr<DiscussNode>(discussion));
}

bool DiscussMember::isHitKey(const OptionalText& key) const { return m_pinyin.isHitKey(key, nick()); }
int DiscussMember::compare(const DiscussMember& other) const { return compareOrderingTexts(nick(), other.nick()); }

const std::vector<std::string>& DiscussMember::mutableKeys() {
    static const std::vector<std::string> keys = {"jid", "nick"};
    return keys;
}

// Forms carry the same two keys as copies; the link to the discussion is in neither.
const std::vector<std::string>& DiscussMember::propertyListKeys() { return mutableKeys(); }
