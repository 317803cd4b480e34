// CurlProxy's plumbing: one HTTP transfer, the checks on what the network
// hands us, URL values, local paths and the atomic file write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <thread>
#include <utility>

#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"
#include "core/utility/stringextensions.h"

namespace curlproxy_detail {

// Sets up the one easy handle that the other methods work on. If curl_easy_init fails, m_handle
// stays null: the setters then do nothing and perform() reports CURLE_FAILED_INIT, so a caller
// needs no check after construction. libcurl copies the URL text but keeps the raw `this` given as
// WRITEDATA, so the object must stay at its address until the transfer is over. The timeout covers
// the whole transfer, connecting included.
Transfer::Transfer(const std::string& url, std::chrono::milliseconds timeout, std::size_t bodyLimit)
    : m_handle(curl_easy_init()), m_limit(bodyLimit) {
    if (!m_handle) return;
    curl_easy_reset(m_handle);
    curl_easy_setopt(m_handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(m_handle, CURLOPT_WRITEFUNCTION, &Transfer::appendToBuffer);
    curl_easy_setopt(m_handle, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(m_handle, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout.count()));
    // The worker is not the only thread of the process: no signals for
    // timeouts.
    curl_easy_setopt(m_handle, CURLOPT_NOSIGNAL, 1L);
    // The picture service is reached directly; a proxy named in the
    // environment is not for it.
    curl_easy_setopt(m_handle, CURLOPT_PROXY, "");
    // A URL made from server texts must not turn into a file read or another
    // scheme.
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS_STR, "http,https");
#else
    curl_easy_setopt(m_handle, CURLOPT_PROTOCOLS, static_cast<long>(CURLPROTO_HTTP | CURLPROTO_HTTPS));
#endif
    // An announced length over the cap fails before any byte is kept.
    curl_easy_setopt(m_handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(m_limit));
}

// The handle goes first because it still refers to the form and the header list, which libcurl
// does not free on cleanup.
Transfer::~Transfer() {
    if (m_handle) curl_easy_cleanup(m_handle);
    if (m_form) curl_mime_free(m_form);
    if (m_headers) curl_slist_free_all(m_headers);
}

// Only the address of `stop` is kept, so the flag must outlive the transfer. Call this before
// perform().
void Transfer::abortWhen(const std::atomic<bool>& stop) {
    if (!m_handle) return;
    curl_easy_setopt(m_handle, CURLOPT_XFERINFOFUNCTION, &Transfer::checkStop);
    curl_easy_setopt(m_handle, CURLOPT_XFERINFODATA, const_cast<std::atomic<bool>*>(&stop));
    // The progress callback is off by default; without this line checkStop would not be called and
    // the flag would have no effect.
    curl_easy_setopt(m_handle, CURLOPT_NOPROGRESS, 0L);
}

// Any non-zero answer makes libcurl end the transfer.
int Transfer::checkStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<const std::atomic<bool>*>(stop)->load() ? 1 : 0;
}

// libcurl does not copy the list, so m_headers owns it until the destructor. A failed append
// returns null and leaves the old list intact, which is why the result goes through a local first:
// the new line is dropped, the earlier ones are still sent.
void Transfer::addHeader(const std::string& line) {
    if (!m_handle) return;
    curl_slist* headers = curl_slist_append(m_headers, line.c_str());
    if (!headers) return;
    m_headers = headers;
    curl_easy_setopt(m_handle, CURLOPT_HTTPHEADER, m_headers);
}

// Makes the transfer a multipart POST with a single file part; a second call changes nothing once
// m_form exists. The bytes are not copied: m_partReader points at the caller's string, which must
// stay alive and unchanged until perform() has returned.
void Transfer::setFilePart(const std::string& name, const std::string& fileName, const std::string& bytes) {
    if (!m_handle || m_form) return;
    m_form = curl_mime_init(m_handle);
    curl_mimepart* part = m_form ? curl_mime_addpart(m_form) : nullptr;
    if (!part) return;
    curl_mime_name(part, name.c_str());
    curl_mime_filename(part, fileName.c_str());
    m_partReader = PartReader{&bytes, 0};
    // The size is announced up front, so the string must not change length between here and the
    // sending. No free callback is given, as m_partReader belongs to this object.
    curl_mime_data_cb(part, static_cast<curl_off_t>(bytes.size()), &Transfer::readPart, &Transfer::seekPart, nullptr,
                      &m_partReader);
    curl_easy_setopt(m_handle, CURLOPT_MIMEPOST, m_form);
}

std::size_t Transfer::readPart(char* buffer, std::size_t size, std::size_t count, void* reader) {
    auto* part = static_cast<PartReader*>(reader);
    // Hands out what is left when the buffer is larger than that. With 10 bytes, offset 8 and a
    // buffer of 16, n is 2; the next call gives 0, which tells libcurl that the part has ended.
    const std::size_t n = std::min(size * count, part->bytes->size() - part->offset);
    std::memcpy(buffer, part->bytes->data() + part->offset, n);
    part->offset += n;
    return n;
}

// A retry sends the form again from its start.
int Transfer::seekPart(void* reader, curl_off_t offset, int origin) {
    auto* part = static_cast<PartReader*>(reader);
    // An offset equal to the size is allowed: it is the end of the data, and readPart then answers
    // 0.
    if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > part->bytes->size())
        return CURL_SEEKFUNC_CANTSEEK;
    part->offset = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
}

// True means that the exchange completed, not that the server agreed: a 404 also returns true,
// with m_status 404. On failure m_status stays 0 and m_result tells why. The body and status of an
// earlier run are cleared first.
bool Transfer::perform() {
    m_body.clear();
    m_status = 0;
    if (!m_handle) {
        m_result = CURLE_FAILED_INIT;
        return false;
    }
    m_result = curl_easy_perform(m_handle);
    if (m_result != CURLE_OK) return false;
    long status = 0;
    if (curl_easy_getinfo(m_handle, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK) m_status = status;
    return true;
}

// Called by libcurl for each chunk of the body, with the Transfer passed as WRITEDATA. With a sink
// set the chunk goes there, m_body stays empty and the running limit below is not applied, so a
// sink has to count for itself. Exceptions are caught here because they must not unwind through
// libcurl's C frames.
std::size_t Transfer::appendToBuffer(char* data, std::size_t size, std::size_t count, void* transfer) {
    auto* self = static_cast<Transfer*>(transfer);
    const std::size_t bytes = size * count;
    if (self->m_sink) {
        try {
            return self->m_sink(std::string_view(data, bytes)) ? bytes : 0;
        } catch (...) {
            return 0;
        }
    }
    // Any count but `bytes` makes libcurl end the transfer with a write error.
    if (bytes > self->m_limit - std::min(self->m_limit, self->m_body.size())) return 0;
    try {
        if (self->m_body.empty()) {
            // One allocation for the announced length, when it is sane.
            curl_off_t length = -1;
            // The length is -1 when the server announced none; the body then grows chunk by chunk.
            if (curl_easy_getinfo(self->m_handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > 0 && static_cast<std::size_t>(length) <= self->m_limit)
                self->m_body.reserve(static_cast<std::size_t>(length));
        }
        self->m_body.append(data, bytes);
    } catch (...) {
        return 0;
    }
    return bytes;
}

// Refusing a leading dot covers "." and ".." as well as hidden names. A NUL would cut the name
// short where it is passed on as a C string.
bool isSafeFileName(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.find('/') == std::string::npos &&
           name.find('\0') == std::string::npos;
}

namespace {

bool isIpv6Literal(const std::string& text) {
    in6_addr address;
    return inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool isHostNameByte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_';
}

bool isPortText(const std::string& text) {
    // At most five digits keeps the value at 99999 or less, so the sum cannot overflow before the
    // range check.
    if (text.empty() || text.size() > 5) return false;
    long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    return value >= 1 && value <= 65535;
}

}  // namespace

// Gives the host, with its port if there is one, in the form a URL needs, or nothing when the text
// is not plainly a host. "example.org:80" and "[::1]:8080" come back unchanged, "::1" becomes
// "[::1]", while "example.org:" (empty port) and "a:b:c" are refused.
std::optional<std::string> urlHostOf(const std::string& server) {
    if (server.empty()) return std::nullopt;
    if (server.front() == '[') {
        const std::size_t close = server.find(']');
        if (close == std::string::npos || !isIpv6Literal(server.substr(1, close - 1))) return std::nullopt;
        const std::string rest = server.substr(close + 1);
        if (rest.empty() || (rest.front() == ':' && isPortText(rest.substr(1)))) return server;
        return std::nullopt;
    }
    const std::size_t colon = server.find(':');
    if (colon != std::string::npos && server.find(':', colon + 1) != std::string::npos) {
        // Two colons or more: only an IPv6 literal, which a URL brackets.
        if (isIpv6Literal(server)) return "[" + server + "]";
        return std::nullopt;
    }
    // Without a colon, npos makes substr take the whole text.
    const std::string host = server.substr(0, colon);
    if (host.empty()) return std::nullopt;
    for (char c : host) {
        if (!isHostNameByte(c)) return std::nullopt;
    }
    if (colon != std::string::npos && !isPortText(server.substr(colon + 1))) return std::nullopt;
    return server;
}

// Encodes byte by byte, so a UTF-8 letter becomes several escapes: "a b/c" gives "a%20b%2Fc". A
// percent sign is encoded too, so a value must pass through here just once.
std::string percentEncode(const std::string& value) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(value.size());
    // Unsigned, because a byte over 127 in a signed char would be negative and index outside kHex.
    for (unsigned char c : value) {
        const bool unreserved = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                                c == '-' || c == '.' || c == '_' || c == '~' || c == '@';
        if (unreserved) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// Only the scheme and escaped spaces are handled; other percent escapes stay in the path as they
// are.
std::string localPathOf(const std::string& folderAndName) {
    std::string path = folderAndName;
    replaceEvery(path, "file://", "");
    replaceEvery(path, "%20", " ");
    return path;
}

// Writes the pieces one after another into a temporary file and renames it over `path`, so a
// reader sees either the old file or the whole new one. The temporary lies in the same folder
// because rename does not work across file systems. On failure it is removed and the old file is
// untouched.
bool writeFileAtomically(const std::string& path, std::initializer_list<std::string_view> pieces) {
    if (path.empty()) return false;
    std::string temporary = path + ".part-XXXXXX";
    // mkostemp replaces the six X characters in place, so `temporary` holds the real name
    // afterwards.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool good = true;
    for (std::string_view bytes : pieces) {
        for (std::size_t written = 0; good && written < bytes.size();) {
            const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            // A write may take fewer bytes than asked, hence the loop; a zero counts as failure so
            // that the loop cannot spin.
            if (n <= 0) {
                good = false;
            } else {
                written += static_cast<std::size_t>(n);
            }
        }
    }
    // mkostemp makes the file private; a cache file is as readable as any.
    if (good) good = ::fchmod(fd, 0644) == 0;
    // A delayed write error may show up only on close, so its result decides before the rename.
    if (::close(fd) != 0) good = false;
    if (good) good = std::rename(temporary.c_str(), path.c_str()) == 0;
    if (!good) ::unlink(temporary.c_str());
    return good;
}

// Gives the picture's first bytes without undoing the whole rotation: the head comes first, the
// tail fills what is missing. With a head of 1 byte and a count of 4, three bytes come from the
// tail.
std::string FrameLayout::start(std::string_view framed, std::size_t count) const {
    std::string bytes(head(framed).substr(0, count));
    bytes += tail(framed).substr(0, count - bytes.size());
    return bytes;
}

// Reads the decimal rotation from the prefix and derives the picture's length from what remains
// without prefix and trailer. A rotation equal to the length is accepted; a larger one would point
// outside the picture.
std::optional<FrameLayout> frameLayoutOf(std::string_view framed) {
    if (framed.size() < FrameLayout::kPrefix + FrameLayout::kTrailer) return std::nullopt;
    FrameLayout layout;
    for (std::size_t i = 0; i < FrameLayout::kPrefix; ++i) {
        const char c = framed[i];
        if (c < '0' || c > '9') return std::nullopt;
        layout.rotation = layout.rotation * 10 + static_cast<std::size_t>(c - '0');
    }
    layout.length = framed.size() - FrameLayout::kPrefix - FrameLayout::kTrailer;
    if (layout.rotation > layout.length) return std::nullopt;
    return layout;
}

FramedPictureWriter::FramedPictureWriter(std::string basePath, std::uint64_t limit)
    : m_basePath(std::move(basePath)), m_limit(limit) {}

FramedPictureWriter::~FramedPictureWriter() { discard(); }

// May be called repeatedly: the descriptor and the name are reset, so nothing is closed or
// unlinked twice. After a successful finish() both are already empty and the finished picture
// stays.
void FramedPictureWriter::discard() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
    if (!m_temporary.empty()) ::unlink(m_temporary.c_str());
    m_temporary.clear();
}

// Creates the temporary file on first use, even for a count of 0, so finish() has a descriptor for
// its fchmod. Writing at explicit offsets lets the rotated part go down before the head.
bool FramedPictureWriter::write(const char* bytes, std::size_t count, std::uint64_t offset) {
    if (m_fd < 0) {
        m_temporary = m_basePath + ".part-XXXXXX";
        m_fd = ::mkostemp(m_temporary.data(), O_CLOEXEC);
        if (m_fd < 0) {
            m_temporary.clear();
            return false;
        }
    }
    while (count > 0) {
        const ssize_t n = ::pwrite(m_fd, bytes, count, static_cast<off_t>(offset));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes += n;
        count -= static_cast<std::size_t>(n);
        offset += static_cast<std::uint64_t>(n);
    }
    return true;
}

// Takes the answer in chunks of whatever size and puts the picture in order while it arrives. With
// rotation 3, the picture ABCDEFGHIJ comes as DEFGHIJABC plus trailer: D to J are written from
// offset 3, while ABC and the trailer stay in m_kept for finish(). False stops the feeding.
bool FramedPictureWriter::take(std::string_view bytes) {
    while (m_state == State::Prefix && !bytes.empty()) {
        m_prefix += bytes.front();
        bytes.remove_prefix(1);
        if (m_prefix.size() < FrameLayout::kPrefix) continue;
        // The prefix may be split over several chunks, so it is judged only once complete.
        // Anything but digits means a text answer, whose first bytes are those already collected.
        if (std::all_of(m_prefix.begin(), m_prefix.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            m_rotation = static_cast<std::size_t>(std::stoul(m_prefix));
            m_state = State::Frame;
        } else {
            m_text = m_prefix;
            m_state = State::Text;
        }
    }
    if (m_state == State::Text) {
        if (m_text.size() + bytes.size() > kTextKept) {
            m_state = State::Ended;
            return false;
        }
        m_text += bytes;
        return true;
    }
    if (m_state != State::Frame) return m_state == State::Prefix;
    m_received += bytes.size();
    // What came is the picture's bytes and the trailer.
    if (m_received > m_limit + FrameLayout::kTrailer) {
        m_over = true;
        m_state = State::Ended;
        discard();
        return false;
    }
    m_kept += bytes;
    // Where the stream ends is not known yet, so the last rotation plus trailer bytes are held
    // back; any of them could still belong to the head.
    const std::size_t keep = m_rotation + FrameLayout::kTrailer;
    if (m_kept.size() <= keep) return true;
    // The oldest of the kept bytes lie in the picture after its rotated head.
    const std::size_t out = m_kept.size() - keep;
    if (m_firstWritten.size() < 4)
        m_firstWritten += m_kept.substr(0, std::min<std::size_t>(out, 4 - m_firstWritten.size()));
    if (!write(m_kept.data(), out, m_rotation + m_written)) {
        m_failed = true;
        m_state = State::Ended;
        discard();
        return false;
    }
    m_written += out;
    m_kept.erase(0, out);
    return true;
}

std::optional<std::string> FramedPictureWriter::finish() {
    // A stream that ended before head and trailer were complete is no picture, and its temporary
    // file goes.
    const bool frame = m_state == State::Frame && m_received >= m_rotation + FrameLayout::kTrailer;
    m_state = State::Ended;
    if (!frame) {
        discard();
        return std::nullopt;
    }
    // The kept bytes are the picture's first `rotation` bytes and the trailer.
    const std::string_view head = std::string_view(m_kept).substr(0, m_rotation);
    if (!write(head.data(), head.size(), 0) || ::fchmod(m_fd, 0644) != 0) {
        m_failed = true;
        discard();
        return std::nullopt;
    }
    // The type is judged by the picture's first four bytes, which may lie on both sides of the
    // cut: with rotation 1, one comes from the head and three from m_firstWritten.
    const std::string start = std::string(head.substr(0, 4)) + m_firstWritten;
    const std::string type = CurlProxy::imageTypeOf(start.substr(0, 4));
    // The descriptor is given up before close, so that discard() on a failure does not close it
    // again.
    const int fd = std::exchange(m_fd, -1);
    bool good = ::close(fd) == 0;
    if (good) good = std::rename(m_temporary.c_str(), (m_basePath + "." + type).c_str()) == 0;
    if (!good) {
        m_failed = true;
        discard();
        return std::nullopt;
    }
    m_temporary.clear();
    m_pictureBytes = m_received - FrameLayout::kTrailer;
    return type;
}

// Bytes that may still be written before free space falls to the floor: 500 free with a floor of
// 200 gives 300, and 200 or less gives 0. When the file system cannot be asked, the answer is the
// maximum, so an unknown amount of space does not hold anything back.
std::uint64_t roomAboveFloor(const std::string& folder, std::uint64_t floor) {
    struct statvfs info {};
    if (::statvfs(folder.c_str(), &info) != 0) return std::numeric_limits<std::uint64_t>::max();
    const std::uint64_t free = static_cast<std::uint64_t>(info.f_bavail) * info.f_frsize;
    return free > floor ? free - floor : 0;
}

void pauseFor(std::chrono::milliseconds pause) {
    if (pause.count() > 0) std::this_thread::sleep_for(pause);
}

}  // namespace curlproxy_detail
