#pragma once
// File identity and the sizes and listings of chosen items, for the
// offline-file transfer.
//
// Listing a chosen folder: its leaves (files and empty folders) in a stable
// order (each folder's names sorted by their bytes, depth first), ".DS_Store"
// left out. A link to a regular file is a leaf and travels as that file;
// every other link (to a folder, to nothing, to a special file) is left out,
// and no link is followed into a folder. Special files are left out too.
// The upload, the packet size and the chat views' file count walk alike.
//
// All functions are plain file-system work on the caller's thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

class KXFileTransfer;

class KXFileManager {
public:
    // The path when something exists there (a link counts as what it leads to).
    static std::optional<std::string> pathIfExists(const std::string& path);
    // 32 lower-case hex digits of the MD5 of the whole file (read in 2 MiB
    // pieces), or nothing when it cannot be read.
    static std::optional<std::string> fileMD5(const std::string& path);
    // The packet bytes of one chosen item: a file's size + 20 + its name's
    // UTF-8 length; a folder's leaves; 0 when nothing is there.
    static std::uint64_t getUploadSizeWithPath(const std::string& path);
    // The leaves of a folder as relative paths with "/" separators.
    static std::vector<std::string> getFileListWithPath(const std::string& folder);

    // What a leaf is, as the listing and the packet see it.
    struct Leaf {
        std::string relativePath;  // "/" separators
        bool isFolder = false;
        std::uint64_t size = 0;
    };
    // The leaves with their kind and size (links to files take the file's size).
    static std::vector<Leaf> leavesWithPath(const std::string& folder);

    // The content id of one file: the MD5 of the whole file up to 2,097,152
    // bytes, else of three 512,000-byte samples (start, middle, end) read
    // with pread; nothing for an unreadable or empty file.
    static std::optional<std::string> getFileID(const std::string& path);
    // The id of several items or a folder: upper-case MD5 of the selection
    // text (each item's path, packet size, modification time in nanoseconds
    // and device number); nothing when an item cannot be read.
    static std::optional<std::string> selectionID(const std::vector<std::string>& paths,
                                                  std::uint64_t* packetSize = nullptr);
    // Fills fileID, filePacketSize and (for one file) fileSize of an upload
    // description from its files (file URLs or plain paths); false when an
    // item of several, or of a folder, cannot be read.
    static bool getfileidWithFileTransfer(KXFileTransfer& transfer);
    // Upper-case hex MD5 of the file id followed by the password.
    static std::string checkValue(const std::string& fileID, const std::string& password);
    // "/?ver=1&check=%@&fid=%@&fsize=%llu&range=" (without the range value).
    static std::string getUploadPath(const KXFileTransfer& transfer, const std::string& password);
    // A "file://" URL or a plain path, as a path.
    static std::string pathFromURL(const std::string& url);
};
