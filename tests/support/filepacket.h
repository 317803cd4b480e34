#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kxtest {

// The packet stream in which the offline-file service carries a folder or
// several files, read and written here on its own (no application code), so
// tests can build what a peer sends and check what a client stored.
//
// An entry is a 20-character header, the name, then the content of a file:
//   size      10 lower-case hex digits (0 for a folder)
//   status    1 character, "1"
//   kind      1 character: "1" file, "2" last file (any size), "4" empty file,
//             "7" folder, "5" last folder
//   length    8 lower-case hex digits, the name's byte length
//   name      UTF-8, backslash separators; a folder's name ends with one
//   content   `size` bytes, for kinds "1" and "2" only
struct PacketEntry {
    char status = '1';
    char kind = '1';
    std::string name;     // as on the wire
    std::string content;  // kinds '1' and '2'
    // The size written in the header; empty: the content's length (0 for
    // kinds without content). Set it to announce bytes that do not follow.
    std::optional<uint64_t> declaredSize;

    bool isFolder() const { return kind == '5' || kind == '7'; }
    bool hasContent() const { return kind == '1' || kind == '2'; }
    bool isLast() const { return kind == '2' || kind == '5'; }
    // The name with "/" separators and without a folder's trailing one.
    std::string path() const;

    static PacketEntry file(const std::string& name, const std::string& content, bool last = false);
    static PacketEntry folder(const std::string& name, bool last = false);  // name without the trailing "\"
};

// The header and name of one entry (no content).
std::string encodePacketHeader(const PacketEntry& entry);
// Entries with their contents, in order.
std::string encodePacket(const std::vector<PacketEntry>& entries);

// A whole stream read strictly: every header well formed (hex digits as the
// writer writes them, status "1", a known kind, size 0 for kinds without
// content, folder names ending with "\" and file names not), every content
// complete, nothing left over. `error` says what and where when not.
struct PacketParse {
    std::vector<PacketEntry> entries;
    std::string error;
    bool ok() const { return error.empty(); }
};
PacketParse decodePacket(const std::string& bytes);

// A file tree as the packet sees one: relative path ("/" separators) ->
// content of a file, or nothing for a folder. Folders holding something are
// listed too.
using FileTree = std::map<std::string, std::optional<std::string>>;

// What the entries make: each entry and the folders above it.
FileTree treeOfPacket(const std::vector<PacketEntry>& entries);
// What a folder holds, named under `rootName` (the folder's own name when
// empty), as it travels: files (a link to a regular file as that file) and
// empty folders, and the folders above them; ".DS_Store" files and other links
// are left out, so a folder holding nothing else does not appear.
FileTree treeOfFolder(const std::string& folder, const std::string& rootName = {});
// The entries that a folder travels as, in name order, the last one marked
// last (what a client sends for one chosen folder, up to the order).
std::vector<PacketEntry> entriesOfFolder(const std::string& folder, const std::string& rootName = {});
// Makes the tree under `target` (which must exist); false with `error` set
// when something cannot be made.
bool writeTree(const FileTree& tree, const std::string& target, std::string* error = nullptr);

// A readable difference of two trees ("" when equal).
std::string treeDifference(const FileTree& expected, const FileTree& actual);

}  // namespace kxtest
