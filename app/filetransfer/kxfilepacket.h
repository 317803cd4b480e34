#pragma once
// The file packet: the byte stream in which a folder or several files travel
// through the offline-file service. Each entry is a 20-character header
// (size "%010llx", status digit, kind digit, name length "%08llx"), the
// entry's relative name in UTF-8 with backslash separators (a folder's name
// ends with one), and for kinds "1" and "2" exactly size content bytes.
//
// KXFilePacketParser reads a packet from chunks of any size and reports its
// entries to a sink. It holds at most one header and name (20 + 4,096
// bytes) in memory; content passes straight through. It refuses, and stays
// failed: a header that is not twenty hex characters, a name over 4,096
// bytes, an entry reaching past the bytes still expected, a name that is
// not valid UTF-8, holds control bytes, is absolute, or has an empty, "."
// or ".." part (a folder entry's trailing backslash aside).
//
// Plain value code, no I/O; one parser belongs to one thread.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace KXFilePacket {

constexpr std::size_t kHeaderLength = 20;
constexpr std::size_t kMaxNameLength = 4096;

enum Kind : int {
    KindFile = 1,
    KindLastFile = 2,
    KindEmptyFile = 4,
    KindLastFolder = 5,
    KindFolder = 7,
};

// The header and name of one entry. `name` uses "/" separators; a folder's
// gets the trailing backslash here.
std::string makeEntryHeader(const std::string& relativeName, bool isFolder, std::uint64_t size, bool isLast);
// The header and name of an item: `base` is the chosen item the name is
// relative to (its own name starts the entry name). Reads the item's kind
// and size (a link as what it leads to).
std::string makeFilePacket(const std::string& itemPath, const std::string& basePath, bool isLast);
// The entries (headers and names) of a folder's leaves with the folder as
// base, the last marked last; of files each named by its file name, the
// last marked last. No content.
std::string makeDirFilesPacket(const std::string& folderPath);
std::string makeFilesPacket(const std::vector<std::string>& filePaths);
// The kind digit written for an entry.
int kindFor(bool isFolder, std::uint64_t size, bool isLast);

// A name from the packet, checked as the parser does: nothing when it is
// unsafe; otherwise the "/"-separated relative path (a folder without its
// trailing separator).
std::optional<std::string> safeRelativeName(const std::string& rawName, bool isFolder);

struct EntryHeader {
    std::uint64_t size = 0;
    int status = 0;
    int kind = 0;
    std::uint64_t nameLength = 0;
};
// Reads 20 header characters; nothing unless all are hex digits.
std::optional<EntryHeader> parseEntryHeader(const char* bytes);

}  // namespace KXFilePacket

class KXFilePacketSink {
public:
    virtual ~KXFilePacketSink() = default;
    // Each returns false when it cannot do it (the parser then fails).
    virtual bool packetFolder(const std::string& name) = 0;
    virtual bool packetEmptyFile(const std::string& name) = 0;
    virtual bool packetFileBegin(const std::string& name, std::uint64_t size) = 0;
    virtual bool packetFileData(const char* bytes, std::size_t length) = 0;
    virtual bool packetFileEnd() = 0;
    // An entry of a kind that is not written: header and name consumed.
    virtual void packetOtherEntry(int /*kind*/, const std::string& /*name*/) {}
};

class KXFilePacketParser {
public:
    // `expectedBytes`: the packet's whole length (filePacketSize).
    KXFilePacketParser(KXFilePacketSink& sink, std::uint64_t expectedBytes);
    // A parser that goes on from byte `startAt` of the packet: at an entry
    // header, or (contentLeft > 0) inside the content of the file entry the
    // sink has open, of which contentLeft bytes are still to come.
    KXFilePacketParser(KXFilePacketSink& sink, std::uint64_t expectedBytes, std::uint64_t startAt,
                       std::uint64_t contentLeft);

    // Parses a chunk; false once the packet is refused (see error()).
    bool feed(const char* bytes, std::size_t length);
    // True when every expected byte has come and no entry is open.
    bool isComplete() const;
    bool failed() const { return !m_error.empty(); }
    const std::string& error() const { return m_error; }
    std::uint64_t bytesRead() const { return m_read; }
    // The packet offset of the next byte to parse; inside a sink call, of
    // the byte after the entry or content that call is about (the first
    // content byte for packetFileBegin).
    std::uint64_t position() const { return m_read - m_left; }
    std::size_t pendingLength() const { return m_pending.size(); }

private:
    bool fail(std::string why);
    bool feedLeft(const char* bytes);
    bool parseHeaderFrom(const char*& bytes, std::size_t& length);
    KXFilePacketSink& m_sink;
    std::uint64_t m_expected;
    std::uint64_t m_read = 0;
    // Bytes of the chunk being fed that are not parsed yet.
    std::size_t m_left = 0;
    std::string m_pending;
    bool m_inContent = false;
    std::uint64_t m_contentLeft = 0;
    std::string m_error;
};
