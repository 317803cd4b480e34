// The file packet: entry headers written and read.
#include "app/filetransfer/kxfilepacket.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "app/filetransfer/kxfilemanager.h"
#include "platform/utf8.h"

namespace {

// Builds the headers that describe files and folders in a packet, and reads such a packet back
// from chunks of any length. The writing side emits headers and names only, not file contents. The
// parser alternates between two states: collecting a header and name in m_pending, or passing
// content straight to the sink until m_contentLeft is zero. m_read counts the bytes received and
// m_left those of the current chunk still unparsed, so their difference is the position in the
// stream. The first failure is final, and later chunks are refused.
int kxPacketHexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "/a/b" gives "/a", "/a" gives "/" and a bare "a" gives "". makeFilePacket needs the three cases
// apart to know how many characters to cut.
std::string kxPacketParentOf(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    std::size_t slash = trimmed.rfind('/');
    if (slash == std::string::npos) return "";
    if (slash == 0) return "/";
    return trimmed.substr(0, slash);
}

}  // namespace

namespace KXFilePacket {

// Being last outranks being empty: an empty file at the end is KindLastFile with size 0, a case
// the parser has to close by itself.
int kindFor(bool isFolder, std::uint64_t size, bool isLast) {
    if (isFolder) return isLast ? KindLastFolder : KindFolder;
    if (isLast) return KindLastFile;
    return size < 1 ? KindEmptyFile : KindFile;
}

std::string makeEntryHeader(const std::string& relativeName, bool isFolder, std::uint64_t size, bool isLast) {
    std::string name = relativeName;
    std::replace(name.begin(), name.end(), '/', '\\');
    if (isFolder) name += '\\';
    char header[kHeaderLength + 1];
    // Ten hex digits of size, the digit 1, the kind digit, then eight hex digits of name length. A
    // 300-byte "a/b.txt" gives 000000012c, 1, its kind, 00000007. For a folder the length includes
    // the backslash added above.
    std::snprintf(header, sizeof header, "%010llx1%d%08llx", static_cast<unsigned long long>(isFolder ? 0 : size),
                  kindFor(isFolder, size, isLast), static_cast<unsigned long long>(name.size()));
    return std::string(header, kHeaderLength) + name;
}

std::string makeFilePacket(const std::string& itemPath, const std::string& basePath, bool isLast) {
    const std::string parent = kxPacketParentOf(basePath);
    // Cuts the parent of `basePath` and its slash, so names begin with the chosen item's own name.
    // With base "/home/u/docs" the parent has 7 characters, the start is 8, and
    // "/home/u/docs/a.txt" becomes "docs/a.txt". Under "/" only the one slash is cut.
    std::size_t start = parent.empty() ? 0 : (parent == "/" ? 1 : parent.size() + 1);
    std::string relative = start <= itemPath.size() ? itemPath.substr(start) : itemPath;
    struct stat info {};
    const bool exists = ::stat(itemPath.c_str(), &info) == 0;
    const bool isFolder = exists && S_ISDIR(info.st_mode);
    const std::uint64_t size = exists && !isFolder ? static_cast<std::uint64_t>(info.st_size) : 0;
    return makeEntryHeader(relative, isFolder, size, isLast);
}

std::string makeDirFilesPacket(const std::string& folderPath) {
    std::string folder = folderPath;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    const std::vector<KXFileManager::Leaf> leaves = KXFileManager::leavesWithPath(folder);
    std::string packet;
    // Just the final leaf of the whole walk is marked last. A folder without leaves gives an empty
    // packet.
    for (std::size_t i = 0; i < leaves.size(); ++i)
        packet += makeFilePacket(folder + "/" + leaves[i].relativePath, folder, i + 1 == leaves.size());
    return packet;
}

std::string makeFilesPacket(const std::vector<std::string>& filePaths) {
    std::string packet;
    // Each path is its own base, so its header carries only its last component.
    for (std::size_t i = 0; i < filePaths.size(); ++i)
        packet += makeFilePacket(filePaths[i], filePaths[i], i + 1 == filePaths.size());
    return packet;
}

// Reads exactly 20 bytes, which the caller must have ready. Upper and lower case digits are both
// taken; any other character voids the header. The widest field is 10 digits, or 40 bits, so
// `value` cannot overflow.
std::optional<EntryHeader> parseEntryHeader(const char* bytes) {
    std::uint64_t values[3] = {0, 0, 0};
    const int widths[4] = {10, 1, 1, 8};
    EntryHeader header;
    std::size_t at = 0;
    for (int field = 0; field < 4; ++field) {
        std::uint64_t value = 0;
        for (int i = 0; i < widths[field]; ++i) {
            int digit = kxPacketHexValue(bytes[at++]);
            if (digit < 0) return std::nullopt;
            value = value * 16 + static_cast<std::uint64_t>(digit);
        }
        if (field < 3)
            values[field] = value;
        else
            header.nameLength = value;
    }
    header.size = values[0];
    header.status = static_cast<int>(values[1]);
    header.kind = static_cast<int>(values[2]);
    return header;
}

// Turns a packet name into a relative path with "/" separators, or refuses it. "dir\sub\" as a
// folder gives "dir/sub"; "a\..\b", "\x" and "a\\b" are refused.
std::optional<std::string> safeRelativeName(const std::string& rawName, bool isFolder) {
    if (rawName.empty() || rawName.size() > kMaxNameLength || !platform::isValidUtf8(rawName)) return std::nullopt;
    for (unsigned char c : rawName)
        if (c < 0x20 || c == 0x7f) return std::nullopt;
    std::string name = rawName;
    // Has to come before the split into parts: a ".." between backslashes would otherwise pass as
    // piece of a longer name.
    std::replace(name.begin(), name.end(), '\\', '/');
    // Takes off the one separator that folder names end with. A file name ending in one keeps it
    // and is refused below for its empty last part.
    if (isFolder && name.size() > 1 && name.back() == '/') name.pop_back();
    if (name.front() == '/') return std::nullopt;
    std::size_t start = 0;
    for (;;) {
        std::size_t slash = name.find('/', start);
        const std::string part = name.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part.empty() || part == "." || part == "..") return std::nullopt;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return name;
}

}  // namespace KXFilePacket

KXFilePacketParser::KXFilePacketParser(KXFilePacketSink& sink, std::uint64_t expectedBytes)
    : m_sink(sink), m_expected(expectedBytes) {}

// Resumes inside a stream. With `contentLeft` above zero the first bytes go to packetFileData
// without a packetFileBegin, so the sink must already have that file open; with zero, `startAt`
// has to be the start of an entry header. The clamp keeps m_expected - m_read from wrapping.
KXFilePacketParser::KXFilePacketParser(KXFilePacketSink& sink, std::uint64_t expectedBytes, std::uint64_t startAt,
                                       std::uint64_t contentLeft)
    : m_sink(sink),
      m_expected(expectedBytes),
      m_read(std::min(startAt, expectedBytes)),
      m_inContent(contentLeft > 0),
      m_contentLeft(contentLeft) {}

// Keeps the first reason and returns false, so callers can return its result directly.
bool KXFilePacketParser::fail(std::string why) {
    if (m_error.empty()) m_error = std::move(why);
    m_pending.clear();
    return false;
}

bool KXFilePacketParser::isComplete() const {
    // The byte count alone is not enough: if the last few bytes are too short for a header, they
    // wait in m_pending while m_read already equals m_expected.
    return !failed() && m_read == m_expected && !m_inContent && m_pending.empty();
}

bool KXFilePacketParser::feed(const char* bytes, std::size_t length) {
    if (failed()) return false;
    // Compared by subtraction, since m_read never exceeds m_expected and a sum could wrap. An
    // oversized chunk is refused whole, before the sink sees any of it.
    if (length > m_expected - m_read) return fail("more bytes than the packet's size");
    m_read += length;
    m_left = length;
    const bool parsed = feedLeft(bytes);
    m_left = 0;
    return parsed;
}

bool KXFilePacketParser::feedLeft(const char* bytes) {
    while (m_left > 0) {
        if (m_inContent) {
            // One chunk may end a file and go on with further entries: with 30 content bytes left,
            // a chunk of 100 gives 30 to the sink and leaves 70 for headers.
            const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(m_left, m_contentLeft));
            if (!m_sink.packetFileData(bytes, n)) return fail("an entry's content could not be written");
            bytes += n;
            m_left -= n;
            m_contentLeft -= n;
            if (m_contentLeft == 0) {
                m_inContent = false;
                if (!m_sink.packetFileEnd()) return fail("an entry could not be closed");
            }
            continue;
        }
        if (!parseHeaderFrom(bytes, m_left)) return false;
    }
    return true;
}

// Takes header bytes from the chunk; acts on a whole header and name.
bool KXFilePacketParser::parseHeaderFrom(const char*& bytes, std::size_t& length) {
    using namespace KXFilePacket;
    // Fills m_pending up to `want` bytes in total, not `want` more, so it can be repeated after a
    // chunk ran out. When it returns false the chunk is used up, which ends the loop in feedLeft.
    auto take = [&](std::size_t want) {
        const std::size_t n = std::min(want - std::min(want, m_pending.size()), length);
        m_pending.append(bytes, n);
        bytes += n;
        length -= n;
        return m_pending.size() >= want;
    };
    if (!take(kHeaderLength)) return true;
    const std::optional<EntryHeader> header = parseEntryHeader(m_pending.data());
    if (!header) return fail("an entry header that is not twenty hex characters");
    if (header->nameLength > kMaxNameLength) return fail("an entry name longer than 4,096 bytes");
    // Where this entry's header started in the stream.
    const std::uint64_t consumedBefore = m_read - length - m_pending.size();
    // m_read already counts the whole chunk, so the unparsed rest and the pending bytes come off:
    // 150 read, 110 left and 20 pending put the header at 20.
    const std::uint64_t entryStart = consumedBefore;
    if (entryStart + kHeaderLength + header->nameLength > m_expected) return fail("an entry past the packet's end");
    const bool carriesContent = header->kind == KindFile || header->kind == KindLastFile;
    // The check above guarantees that this subtraction does not go below zero. Testing before
    // packetFileBegin means no file is started for content that cannot fit.
    if (carriesContent && header->size > m_expected - entryStart - kHeaderLength - header->nameLength)
        return fail("an entry's content past the packet's end");
    // If the name is still incomplete, the header stays in m_pending and is parsed and checked
    // again with the next chunk.
    if (!take(kHeaderLength + header->nameLength)) return true;
    const std::string rawName = m_pending.substr(kHeaderLength, header->nameLength);
    m_pending.clear();

    const bool isFolder = header->kind == KindFolder || header->kind == KindLastFolder;
    // Other kinds are handed on with the raw name, which has not gone through safeRelativeName.
    // Their size field is not used: the next header is expected right after the name.
    if (!carriesContent && !isFolder && header->kind != KindEmptyFile) {
        m_sink.packetOtherEntry(header->kind, rawName);
        return true;
    }
    const std::optional<std::string> name = safeRelativeName(rawName, isFolder);
    if (!name) return fail("an entry name that would leave the download folder or is not text");
    if (isFolder) return m_sink.packetFolder(*name) ? true : fail("a folder could not be made");
    if (header->kind == KindEmptyFile) return m_sink.packetEmptyFile(*name) ? true : fail("a file could not be made");
    if (!m_sink.packetFileBegin(*name, header->size)) return fail("a file could not be made");
    // An empty last file may have no byte after it, so feedLeft would get no further turn to close
    // it; begin and end are therefore given together here.
    if (header->size == 0) return m_sink.packetFileEnd() ? true : fail("an entry could not be closed");
    m_inContent = true;
    m_contentLeft = header->size;
    return true;
}
