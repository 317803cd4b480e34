// ContactSearchIndex: the packed texts of the contact search.
#include "core/bridge/xmpptoolkit_search.h"

#include <cstring>
#include <string_view>

#include "core/model/basenode.h"

namespace {

// Texts longer than an entry can describe are cut (a search key never
// comes near this length).
std::uint32_t searchIndexLength(std::size_t length) {
    return length > UINT32_MAX ? UINT32_MAX : static_cast<std::uint32_t>(length);
}

bool searchIndexStartsWith(std::string_view text, std::string_view key) {
    return text.size() >= key.size() && std::memcmp(text.data(), key.data(), key.size()) == 0;
}

}  // namespace

ContactSearchIndex::ContactSearchIndex(ListRef org, ListRef friends, std::uint64_t generation,
                                       const ContactSearchIndex* former)
    : m_org(std::move(org)), m_friends(std::move(friends)), m_generation(generation) {
    if (former && (former->m_org != m_org || former->m_friends != m_friends)) former = nullptr;
    m_entries.reserve((m_org ? m_org->size() : 0) + (m_friends ? m_friends->size() : 0));
    m_texts.reserve(former ? former->m_texts.size() + 1024 : m_entries.capacity() * 48);
    for (const ListRef* list : {&m_org, &m_friends}) {
        if (!*list) continue;
        for (const NodeRef& node : **list) {
            // Reading the versions alone is much cheaper than taking every
            // node's locks: after one rename only that node is read again.
            if (former && node && node->searchVersion() == former->m_entries[m_entries.size()].version)
                copyEntry(*former, former->m_entries[m_entries.size()]);
            else
                add(node);
        }
    }
}

void ContactSearchIndex::copyEntry(const ContactSearchIndex& former, const Entry& entry) {
    Entry copy = entry;
    copy.offset = m_texts.size();
    m_texts.append(former.m_texts, entry.offset, std::size_t(entry.mobi) + entry.userid + entry.name + entry.spellings);
    m_entries.push_back(copy);
}

void ContactSearchIndex::add(const NodeRef& node) {
    Entry entry;
    entry.offset = m_texts.size();
    if (node) {
        entry.version = node->searchVersion();
        node->readSearchFields([&](const OptionalText& mobi, const OptionalText& userid, const OptionalText& name,
                                   const PinyinSearchKeys& pinyin) {
            const auto put = [&](const std::string& text) {
                const std::uint32_t length = searchIndexLength(text.size());
                m_texts.append(text, 0, length);
                return length;
            };
            if (mobi) entry.mobi = put(*mobi);
            if (userid) entry.userid = put(*userid);
            if (!name || name->empty()) return;
            // Lower-cased in place, as lowercaseText does.
            entry.name = put(*name);
            for (std::size_t i = m_texts.size() - entry.name; i < m_texts.size(); ++i)
                if (m_texts[i] >= 'A' && m_texts[i] <= 'Z') m_texts[i] = char(m_texts[i] - 'A' + 'a');
            const std::size_t spellingsAt = m_texts.size();
            bool firstSpelling = true;
            pinyin.forEachSpelling([&](const std::string& spelling) {
                if (!firstSpelling) m_texts.push_back('\0');
                firstSpelling = false;
                m_texts.append(spelling);
            });
            entry.spellings = searchIndexLength(m_texts.size() - spellingsAt);
        });
    }
    m_entries.push_back(entry);
}

void ContactSearchIndex::search(const std::string& key, bool digitsOnly, NodeArray& orgResults,
                                NodeArray& friendResults) const {
    if (key.empty()) return;
    const std::size_t orgCount = m_org ? m_org->size() : 0;
    // The spellings are joined by NUL bytes, so a key holding one could match
    // across two of them: such a key asks the nodes themselves.
    if (key.find('\0') != std::string::npos) {
        const OptionalText searchKey = key;
        for (auto [list, results] : {std::pair{&m_org, &orgResults}, std::pair{&m_friends, &friendResults}})
            if (*list)
                for (const NodeRef& node : **list)
                    if (node && node->matchesSearchKey(searchKey, digitsOnly)) results->push_back(node);
        return;
    }
    const std::string lowerKey = lowercaseText(key);
    if (m_org) scan(*m_org, 0, key, lowerKey, digitsOnly, orgResults);
    if (m_friends) scan(*m_friends, orgCount, key, lowerKey, digitsOnly, friendResults);
}

// The tests of BaseNode::matchesSearchKey and PinyinSearchKeys::isHitKey in
// their order: the mobile prefix for digit keys, the user id prefix, any
// spelling holding the key, then the name holding it regardless of ASCII
// case (which also covers holding it as it is).
void ContactSearchIndex::scan(const NodeArray& nodes, std::size_t first, const std::string& key,
                              const std::string& lowerKey, bool digitsOnly, NodeArray& results) const {
    const std::string_view keyView(key);
    const std::string_view lowerView(lowerKey);
    const char* const texts = m_texts.data();
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const Entry& e = m_entries[first + i];
        const char* at = texts + e.offset;
        bool hit = digitsOnly && searchIndexStartsWith({at, e.mobi}, keyView);
        at += e.mobi;
        hit = hit || searchIndexStartsWith({at, e.userid}, keyView);
        at += e.userid;
        if (!hit && e.name != 0) {
            hit = std::string_view(at + e.name, e.spellings).find(keyView) != std::string_view::npos ||
                  std::string_view(at, e.name).find(lowerView) != std::string_view::npos;
        }
        if (hit) results.push_back(nodes[i]);
    }
}
