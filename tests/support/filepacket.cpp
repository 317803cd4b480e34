/*
 * Turns file trees into a flat byte packet and back, and compares such trees, so that what was
 * sent can be checked against what arrived. A packet is a run of entries, each a fixed header, a
 * name and possibly content; names travel with backslashes, while trees and disk paths use forward
 * slashes. Folders on disk are walked into sorted leaves, which become either packet entries or a
 * tree. Decoded entries become a tree of the same shape, with parent folders filled in, so both
 * sides can be compared directly.
 */
#include "tests/support/filepacket.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <system_error>

namespace kxtest {

namespace fs = std::filesystem;

namespace {

// 10 hex digits of size, one status character, one kind character and 8 hex digits of name length:
// 10 + 1 + 1 + 8 = 20. Encoder and decoder both depend on these offsets.
constexpr size_t kFilePacketHeaderSize = 20;

// The width is a minimum: 255 at width 10 gives "00000000ff", but a value needing more digits
// lengthens the field and shifts all that follows it.
std::string filePacketHex(uint64_t value, int width) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%0*llx", width, static_cast<unsigned long long>(value));
    return buffer;
}

// Lower-case hex digits only, as the writer writes them.
bool filePacketParseHex(const std::string& text, uint64_t& value) {
    // Empty text yields 0. The callers pass at most 10 digits, 40 bits, so the sum cannot
    // overflow.
    value = 0;
    for (char c : text) {
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else
            return false;
        value = value * 16 + static_cast<uint64_t>(digit);
    }
    return true;
}

std::string filePacketSlashes(std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    return name;
}

std::string filePacketBackslashes(std::string name) {
    for (char& c : name)
        if (c == '/') c = '\\';
    return name;
}

// For "a/b/c" this adds "a" and "a/b" but not the path itself. emplace leaves an entry that is
// already there untouched.
void filePacketAddParents(FileTree& tree, const std::string& path) {
    for (auto slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        tree.emplace(path.substr(0, slash), std::nullopt);
}

// A file that cannot be opened reads as empty, with no error reported.
std::string filePacketReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The leaves under `folder` (relative paths, "/" separators), as they travel.
void filePacketLeaves(const fs::path& folder, const std::string& prefix,
                      std::vector<std::pair<std::string, std::optional<std::string>>>& out) {
    std::error_code ec;
    std::vector<fs::path> children;
    // The error_code forms keep an unreadable folder from throwing; if it cannot be opened, it is
    // treated like one without children.
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) children.push_back(it->path());
    if (children.empty()) {
        // An empty folder is a leaf of its own, since no file path below it would imply it. The
        // top folder has an empty prefix and is not listed.
        if (!prefix.empty()) out.emplace_back(prefix, std::nullopt);
        return;
    }
    // Directory iteration order is unspecified; sorting makes the entries, and which of them comes
    // last, repeatable.
    std::sort(children.begin(), children.end());
    for (const auto& child : children) {
        const std::string name = child.filename().string();
        const std::string rel = prefix.empty() ? name : prefix + "/" + name;
        // symlink_status looks at the link itself, so links are told apart before anything follows
        // them.
        const auto own = fs::symlink_status(child, ec);
        if (ec) continue;
        if (fs::is_symlink(own)) {
            // A link to a regular file travels as that file's content. Links to folders are
            // skipped, which also keeps the recursion out of link cycles.
            const auto target = fs::status(child, ec);
            if (!ec && fs::is_regular_file(target) && name != ".DS_Store")
                out.emplace_back(rel, filePacketReadFile(child));
            continue;
        }
        if (fs::is_directory(own)) {
            filePacketLeaves(child, rel, out);
        } else if (fs::is_regular_file(own) && name != ".DS_Store") {
            out.emplace_back(rel, filePacketReadFile(child));
        }
    }
}

std::string filePacketRootName(const std::string& folder, const std::string& rootName) {
    if (!rootName.empty()) return rootName;
    const fs::path path = fs::path(folder).lexically_normal();
    // "a/b/" names b, as "a/b" does.
    return path.has_filename() ? path.filename().string() : path.parent_path().filename().string();
}

}  // namespace

std::string PacketEntry::path() const {
    std::string p = filePacketSlashes(name);
    // A folder's name carries a trailing separator on the wire; dropping it gives the same key
    // that a walk of the disk produces.
    if (isFolder() && !p.empty() && p.back() == '/') p.pop_back();
    return p;
}

PacketEntry PacketEntry::file(const std::string& name, const std::string& content, bool last) {
    PacketEntry e;
    // Being last outranks being empty: an empty file at the end gets '2', not '4'.
    e.kind = last ? '2' : (content.empty() ? '4' : '1');
    e.name = filePacketBackslashes(name);
    e.content = content;
    return e;
}

PacketEntry PacketEntry::folder(const std::string& name, bool last) {
    PacketEntry e;
    e.kind = last ? '5' : '7';
    e.name = filePacketBackslashes(name) + "\\";
    return e;
}

std::string encodePacketHeader(const PacketEntry& entry) {
    // A declared size replaces the real one in the header only; encodePacket still appends the
    // actual content, so a test can build a packet whose header and body disagree.
    const uint64_t size = entry.declaredSize ? *entry.declaredSize : (entry.hasContent() ? entry.content.size() : 0);
    // The length counts the bytes of the name as sent: "a\b" gives "00000003".
    return filePacketHex(size, 10) + entry.status + entry.kind + filePacketHex(entry.name.size(), 8) + entry.name;
}

std::string encodePacket(const std::vector<PacketEntry>& entries) {
    std::string out;
    for (const auto& e : entries) {
        out += encodePacketHeader(e);
        if (e.hasContent()) out += e.content;
    }
    return out;
}

PacketParse decodePacket(const std::string& bytes) {
    PacketParse result;
    size_t p = 0;
    // Entries decoded before the failure stay in the result. The number in the message is the
    // zero-based index of the failing entry, and the position is where its header starts.
    const auto fail = [&](size_t at, const std::string& what) {
        std::ostringstream text;
        text << "entry " << result.entries.size() << " at byte " << at << ": " << what;
        result.error = text.str();
        return result;
    };
    while (p < bytes.size()) {
        const size_t start = p;
        if (bytes.size() - p < kFilePacketHeaderSize) return fail(start, "a header cut short");
        const std::string header = bytes.substr(p, kFilePacketHeaderSize);
        uint64_t size = 0, length = 0;
        if (!filePacketParseHex(header.substr(0, 10), size)) return fail(start, "size is not hex: " + header);
        if (!filePacketParseHex(header.substr(12, 8), length)) return fail(start, "name length is not hex: " + header);
        PacketEntry e;
        e.status = header[10];
        e.kind = header[11];
        if (e.status != '1') return fail(start, std::string("status ") + e.status);
        if (std::string("12457").find(e.kind) == std::string::npos) return fail(start, std::string("kind ") + e.kind);
        p += kFilePacketHeaderSize;
        // Comparing with the bytes left, not with p + length, avoids wrapping on huge values.
        // Refusing a zero length also keeps name.back() below valid.
        if (length == 0 || length > bytes.size() - p) return fail(start, "name length " + std::to_string(length));
        e.name = bytes.substr(p, length);
        p += length;
        // Kind and name must agree: a folder's name ends in a backslash and a file's does not.
        if (e.isFolder() != (e.name.back() == '\\'))
            return fail(start, "a " + std::string(e.isFolder() ? "folder" : "file") + " named " + e.name);
        if (!e.hasContent()) {
            if (size != 0) return fail(start, "kind " + std::string(1, e.kind) + " with size " + std::to_string(size));
        } else {
            if (size > bytes.size() - p)
                return fail(start, "content of " + std::to_string(size) + " bytes, " +
                                       std::to_string(bytes.size() - p) + " left");
            e.content = bytes.substr(p, size);
            p += size;
        }
        result.entries.push_back(std::move(e));
    }
    return result;
}

// A repeated file path keeps the later content, while a folder entry never replaces what is
// already stored under its path.
FileTree treeOfPacket(const std::vector<PacketEntry>& entries) {
    FileTree tree;
    for (const auto& e : entries) {
        const std::string path = e.path();
        filePacketAddParents(tree, path);
        if (e.isFolder())
            tree.emplace(path, std::nullopt);
        else
            tree[path] = e.content;
    }
    return tree;
}

// The root appears only as a parent of some leaf, so a folder with no leaves gives an empty tree.
FileTree treeOfFolder(const std::string& folder, const std::string& rootName) {
    std::vector<std::pair<std::string, std::optional<std::string>>> leaves;
    filePacketLeaves(folder, "", leaves);
    const std::string root = filePacketRootName(folder, rootName);
    FileTree tree;
    for (auto& [rel, content] : leaves) {
        const std::string path = root + "/" + rel;
        filePacketAddParents(tree, path);
        tree[path] = std::move(content);
    }
    return tree;
}

std::vector<PacketEntry> entriesOfFolder(const std::string& folder, const std::string& rootName) {
    std::vector<std::pair<std::string, std::optional<std::string>>> leaves;
    filePacketLeaves(folder, "", leaves);
    const std::string root = filePacketRootName(folder, rootName);
    std::vector<PacketEntry> entries;
    for (size_t i = 0; i < leaves.size(); ++i) {
        // Just the final leaf carries a "last" kind; with three leaves that is index 2.
        const bool last = i + 1 == leaves.size();
        const std::string name = root + "/" + leaves[i].first;
        entries.push_back(leaves[i].second ? PacketEntry::file(name, *leaves[i].second, last)
                                           : PacketEntry::folder(name, last));
    }
    return entries;
}

// Stops at the first failure and leaves what was already written in place; error is set only then.
bool writeTree(const FileTree& tree, const std::string& target, std::string* error) {
    std::error_code ec;
    for (const auto& [path, content] : tree) {
        const fs::path where = fs::path(target) / path;
        if (!content) {
            fs::create_directories(where, ec);
        } else {
            // Parents are created here too, so a file does not depend on its folder having been
            // written earlier.
            fs::create_directories(where.parent_path(), ec);
            std::ofstream out(where, std::ios::binary | std::ios::trunc);
            out.write(content->data(), static_cast<std::streamsize>(content->size()));
            if (!out) ec = std::make_error_code(std::errc::io_error);
        }
        if (ec) {
            if (error) *error = where.string() + ": " + ec.message();
            return false;
        }
    }
    return true;
}

// An empty result means the trees are equal. The first pass finds missing and differing paths, the
// second those only in actual.
std::string treeDifference(const FileTree& expected, const FileTree& actual) {
    std::ostringstream out;
    const auto describe = [](const std::optional<std::string>& item) {
        return item ? "a file of " + std::to_string(item->size()) + " bytes" : std::string("a folder");
    };
    for (const auto& [path, item] : expected) {
        const auto it = actual.find(path);
        // Contents are compared only once both sides are known to be files. "abc" against "abd"
        // shows 3 bytes on both sides, hence the added "with other bytes".
        if (it == actual.end())
            out << "missing " << path << " (" << describe(item) << ")\n";
        else if (item.has_value() != it->second.has_value() || (item && *item != *it->second))
            out << path << ": expected " << describe(item) << ", got " << describe(it->second)
                << (item && it->second && item->size() == it->second->size() ? " with other bytes" : "") << "\n";
    }
    for (const auto& [path, item] : actual)
        if (!expected.count(path)) out << "unexpected " << path << " (" << describe(item) << ")\n";
    return out.str();
}

}  // namespace kxtest
