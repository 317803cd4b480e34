#pragma once
// What the CurlProxy sources share and the tests check directly: one HTTP
// transfer, the checks on names and servers from the network, URL values,
// local paths, the atomic file write and the writer of a framed picture.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include <curl/curl.h>

namespace curlproxy_detail {

// One transfer on its own easy handle: GET unless a form is set, no
// redirects, no proxy, plain HTTP(S) only, and a cap on the reply body. The
// handle, header list, form and body are released with the object.
class Transfer {
public:
    Transfer(const std::string& url, std::chrono::milliseconds timeout, std::size_t bodyLimit);
    ~Transfer();
    Transfer(const Transfer&) = delete;
    Transfer& operator=(const Transfer&) = delete;

    // Every perform() ends soon (within about a second, libcurl's progress
    // interval) once `stop` is set, as a failed transfer.
    void abortWhen(const std::atomic<bool>& stop);
    // The body's bytes go to `sink` as they come, not to body(); a false
    // answer ends the transfer as a failed one. The cap still refuses a
    // larger announced length before any byte.
    void setSink(std::function<bool(std::string_view)> sink) { m_sink = std::move(sink); }

    // One request header line, sent as given.
    void addHeader(const std::string& line);
    // Makes the request a multipart POST with one part `name` carrying
    // `bytes` under the file name `fileName`. The bytes are read in place
    // (pictures reach megabytes): they must outlive every perform().
    void setFilePart(const std::string& name, const std::string& fileName, const std::string& bytes);

    // Performs the request (again) into an empty body. True when the
    // transfer completed, whatever the status.
    bool perform();
    // The status of the last completed transfer, 0 before one.
    long status() const { return m_status; }
    // libcurl's result of the last perform, for the trace.
    CURLcode result() const { return m_result; }
    // The last perform ended on a length announced over the cap.
    bool announcedOverCap() const { return m_result == CURLE_FILESIZE_EXCEEDED; }
    std::string& body() { return m_body; }

private:
    struct PartReader {
        const std::string* bytes = nullptr;
        std::size_t offset = 0;
    };
    static std::size_t appendToBuffer(char* data, std::size_t size, std::size_t count, void* transfer);
    static std::size_t readPart(char* buffer, std::size_t size, std::size_t count, void* reader);
    static int seekPart(void* reader, curl_off_t offset, int origin);
    static int checkStop(void* stop, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    CURL* m_handle = nullptr;
    PartReader m_partReader;
    curl_slist* m_headers = nullptr;
    curl_mime* m_form = nullptr;
    std::function<bool(std::string_view)> m_sink;
    std::string m_body;
    std::size_t m_limit;
    long m_status = 0;
    CURLcode m_result = CURLE_OK;
};

// A name from the network that becomes part of a file name: refused when
// empty, when it holds "/" or NUL, or when it starts with ".".
bool isSafeFileName(const std::string& name);

// The host part of a URL for a server text "host" or "host:port" (an IPv6
// literal bare or bracketed, with a port only when bracketed); nothing for
// any other text, which would reach another host or path.
std::optional<std::string> urlHostOf(const std::string& server);

// A query value: every byte outside RFC 3986's unreserved characters and "@"
// as %XX.
std::string percentEncode(const std::string& value);

// A folder text (a path or a file URL, "%20" for blanks) joined with a file
// name as a local path: every "file://" removed, every "%20" a blank.
std::string localPathOf(const std::string& folderAndName);

// Writes the bytes (or the pieces one after another) to a temporary file
// beside `path` and renames it over `path`; false (and nothing left behind)
// when any step fails.
bool writeFileAtomically(const std::string& path, std::initializer_list<std::string_view> pieces);
inline bool writeFileAtomically(const std::string& path, const std::string& bytes) {
    return writeFileAtomically(path, {std::string_view(bytes)});
}

// Where the parts of a framed picture lie: the picture is the last
// `rotation` bytes of the `length` between prefix and trailer, followed by
// the first `length - rotation` of them.
struct FrameLayout {
    static constexpr std::size_t kPrefix = 5;
    static constexpr std::size_t kTrailer = 10;
    std::size_t rotation = 0;
    std::size_t length = 0;

    std::string_view head(std::string_view framed) const {
        return framed.substr(kPrefix + length - rotation, rotation);
    }
    std::string_view tail(std::string_view framed) const { return framed.substr(kPrefix, length - rotation); }
    // The first bytes of the picture (up to `count`), enough to tell its type.
    std::string start(std::string_view framed, std::size_t count = 4) const;
};
// The layout of a frame; nothing for text that is not one (under 15 bytes,
// a prefix that is not five digits, a rotation beyond the bytes).
std::optional<FrameLayout> frameLayoutOf(std::string_view framed);

// A framed picture written into its file as its bytes come, so that a
// download holds at most the picture's rotated head and the type trailer
// (at most 100,009 bytes) in memory, whatever the picture's size: the bytes
// between prefix and trailer go to the file at their place in the picture
// (after the rotation the prefix names), and the last `rotation + 10` bytes
// received are kept until the body ends: the picture's first bytes and the
// trailer. A body that does not start with five digits is no frame: its
// first kTextKept bytes are kept as the service's answer text.
class FramedPictureWriter {
public:
    static constexpr std::size_t kTextKept = 4096;

    // The picture goes to a temporary file beside `basePath` (the local
    // folder and the picture's name) and, once whole, to "<basePath>.<type>".
    // At most `limit` picture bytes are taken.
    FramedPictureWriter(std::string basePath, std::uint64_t limit);
    // A temporary file still there is removed.
    ~FramedPictureWriter();
    FramedPictureWriter(const FramedPictureWriter&) = delete;
    FramedPictureWriter& operator=(const FramedPictureWriter&) = delete;

    // The body's next bytes; false once no more is taken: the picture
    // passed the limit, a write failed, or an answer text passed its size.
    bool take(std::string_view bytes);
    // The body ended: the picture renamed into place under the type its
    // first bytes tell; none (and nothing left behind) when the body was no
    // whole frame or a write failed.
    std::optional<std::string> finish();

    bool overLimit() const { return m_over; }
    bool writeFailed() const { return m_failed; }
    // The body as far as it was taken, when it was no frame.
    const std::string& text() const { return m_text; }
    // The picture's size, once finished.
    std::uint64_t pictureBytes() const { return m_pictureBytes; }

private:
    enum class State { Prefix, Frame, Text, Ended };
    bool write(const char* bytes, std::size_t count, std::uint64_t offset);
    void discard();

    std::string m_basePath;
    std::uint64_t m_limit;
    State m_state = State::Prefix;
    std::string m_prefix;
    std::size_t m_rotation = 0;
    // After the prefix: how many bytes came, and the last ones kept.
    std::uint64_t m_received = 0;
    std::string m_kept;
    // How many bytes went to the file (at the rotation's offset on), and
    // the first of them.
    std::uint64_t m_written = 0;
    std::string m_firstWritten;
    std::string m_text;
    std::string m_temporary;
    int m_fd = -1;
    bool m_over = false;
    bool m_failed = false;
    std::uint64_t m_pictureBytes = 0;
};

// The room left for pictures on the file system of `folder` above `floor`
// bytes of free space: 0 at or below the floor; no bound when the folder
// cannot be looked at (the write then fails and says so).
std::uint64_t roomAboveFloor(const std::string& folder, std::uint64_t floor);

// Pauses the calling thread.
void pauseFor(std::chrono::milliseconds pause);

}  // namespace curlproxy_detail
