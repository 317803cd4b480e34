// CurlProxy's chat pictures: the framing of picture bytes, the upload code
// and key, the download and the upload.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cctype>
#include <cerrno>
#include <limits>
#include <memory>
#include <string_view>

#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"
#include "core/utility/trace.h"
#include "platform/base64.h"
#include "platform/digest.h"

using namespace curlproxy_detail;

namespace {

// Chat pictures travel as frames: five digits naming a rotation, the picture's bytes rotated by
// it, and a ten-character type trailer. The rotation follows from the picture's size alone, and
// the upload code from the frame's size, because each computation starts a freshly seeded
// generator. An upload finds the picture in the cache folder, frames it while reading, derives
// code and key from the frame and posts it, at most twice. A download first looks for a finished
// file, then settles its byte limit and streams the reply through a FramedPictureWriter; its
// result tells the caller how the attempt ended.
constexpr std::size_t kFramePrefix = FrameLayout::kPrefix;
constexpr std::size_t kFrameTrailer = FrameLayout::kTrailer;
// The largest number the five-digit prefix can hold.
constexpr std::int64_t kLargestRotation = 99999;
const std::string_view kUploadAccepted = ",result:0}";
// Upload answers are a short text.
constexpr std::size_t kUploadReplyLimit = 64u << 10;

// Peers compute the same numbers only with this generator, its default seed
// and this distribution's bucket rule; the standard library's distribution
// draws other numbers from the same generator.
class PictureDraws {
public:
    // The distribution is made anew for each draw, so the generator alone carries state from one
    // draw to the next. Both ends of the range can be drawn.
    std::int64_t next(std::int64_t low, std::int64_t high) {
        return boost::random::uniform_int_distribution<std::int64_t>(low, high)(m_generator);
    }

private:
    boost::random::mt19937 m_generator;  // seeded 5489
};

// The rotation of an n-byte picture; 0 when it has fewer than four bytes.
std::size_t rotationFor(std::size_t n) {
    // Ten bytes give 10 / 2 - 1 = 4, so the rotation is drawn from 1 to 4. Three bytes give 0 and
    // an empty picture gives -1, which is why the subtraction is done on a signed value.
    const std::int64_t highest = std::min<std::int64_t>(static_cast<std::int64_t>(n / 2) - 1, kLargestRotation);
    // A new PictureDraws for each call makes this the generator's first draw, so equal sizes
    // always get equal rotations. A shared generator would make the result depend on earlier
    // calls.
    return highest < 1 ? 0 : static_cast<std::size_t>(PictureDraws().next(1, highest));
}

// The type right-aligned in the trailer; types are this file's own short
// texts, a longer one keeps its end.
std::string frameTrailer(const std::string& type) {
    // "jpg" becomes "#######jpg".
    return type.size() >= kFrameTrailer ? type.substr(type.size() - kFrameTrailer)
                                        : std::string(kFrameTrailer - type.size(), '#') + type;
}

// The key hashes the Base64 text of up to a whole frame; it is encoded and
// fed to the digest piece by piece instead of being made whole.
std::string upperHexMd5OfBase64(std::string_view bytes) {
    // Each full piece of 12,288 bytes encodes to 16,384 characters. A piece length that is no
    // multiple of three would put padding in the middle of the text and change the digest.
    constexpr std::size_t kPiece = 3 * 4096;  // whole groups: padding only at the very end
    platform::Md5Digest digest;
    std::string encoded;
    encoded.reserve(kPiece / 3 * 4);
    for (std::size_t at = 0; at < bytes.size(); at += kPiece) {
        encoded.clear();
        platform::base64Append(encoded, bytes.substr(at, kPiece));
        digest.add(encoded);
    }
    return digest.finishHex(platform::HexCase::Upper);
}

// Reads exactly `count` bytes from `offset` on; false when the file ends
// early or cannot be read.
bool readExactly(int fd, char* into, std::size_t count, off_t offset) {
    // One pread may deliver less than was asked for, so the loop moves on by what came. An
    // interrupted call is repeated, and end of file before the count is reached is a failure.
    while (count > 0) {
        const ssize_t n = ::pread(fd, into, count, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        into += n;
        count -= static_cast<std::size_t>(n);
        offset += n;
    }
    return true;
}

// A picture file of `size` bytes read straight into its frame, so a large
// picture is neither copied nor held twice. Empty when the file cannot be
// read whole.
std::string readFramedPicture(const std::string& path, std::size_t size) {
    const std::size_t k = rotationFor(size);
    if (k == 0) return {};
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string framed(size + kFramePrefix + kFrameTrailer, '\0');
    // The rotation is done by the two reads. With 10 bytes and k = 3, file bytes 3 to 9 land at
    // frame offsets 5 to 11 and file bytes 0 to 2 at 12 to 14, leaving 15 to 24 for the trailer.
    const bool whole = readExactly(fd, framed.data() + kFramePrefix, size - k, static_cast<off_t>(k)) &&
                       readExactly(fd, framed.data() + kFramePrefix + size - k, k, 0);
    ::close(fd);
    if (!whole) return {};
    framed.replace(0, kFramePrefix, CurlProxy::padNumber(static_cast<std::int64_t>(k), kFramePrefix));
    const FrameLayout layout{k, size};
    // The type is told from the picture's first bytes, which lie in the rotated part near the
    // frame's end, so both reads must have succeeded before this step.
    framed.replace(kFramePrefix + size, kFrameTrailer, frameTrailer(CurlProxy::imageTypeOf(layout.start(framed))));
    return framed;
}

}  // namespace

std::string CurlProxy::imageTypeOf(const std::string& bytes) {
    struct Signature {
        std::string_view start;
        const char* type;
    };
    // The lengths are given explicitly because the ico signature contains NUL bytes, at which a
    // plain C string would end.
    static const std::array<Signature, 5> kSignatures{{
        {std::string_view("BM", 2), "bmp"},
        {std::string_view("GIF8", 4), "gif"},
        {std::string_view("\x89PNG", 4), "png"},
        {std::string_view("\xFF\xD8", 2), "jpg"},
        {std::string_view("\0\0\1\0", 4), "ico"},
    }};
    for (const Signature& signature : kSignatures) {
        if (std::string_view(bytes).starts_with(signature.start)) return signature.type;
    }
    return "unknown";
}

// A number with more digits than the width is left whole, never cut: 7 at width 5 gives "00007",
// and 123456 stays "123456".
std::string CurlProxy::padNumber(std::int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

// Replaces the bytes with their frame. With a rotation of 3, "ABCDEFGHIJ" of type "png" becomes
// "00003DEFGHIJABC#######png". When the picture is too short to rotate, the answer is false and
// the bytes stay as they were.
bool CurlProxy::scrambleData(std::string& bytes, const std::string& type) {
    const std::size_t k = rotationFor(bytes.size());
    if (k == 0) return false;
    std::string framed;
    framed.reserve(bytes.size() + kFramePrefix + kFrameTrailer);
    framed += padNumber(static_cast<std::int64_t>(k), kFramePrefix);
    framed.append(bytes, k, std::string::npos);
    framed.append(bytes, 0, k);
    framed += frameTrailer(type);
    bytes.swap(framed);
    return true;
}

// The reverse of scrambleData: head and tail are put back in order, and prefix and trailer are
// dropped. Bytes that are no frame are left untouched and the answer is false.
bool CurlProxy::unscrambleData(std::string& bytes) {
    const std::optional<FrameLayout> layout = frameLayoutOf(bytes);
    if (!layout) return false;
    std::string plain;
    plain.reserve(layout->length);
    plain += layout->head(bytes);
    plain += layout->tail(bytes);
    bytes.swap(plain);
    return true;
}

CurlProxy::UploadCode CurlProxy::makeUploadCode(const std::string& framed) {
    if (framed.empty()) return {};
    const auto size = static_cast<std::int64_t>(framed.size());
    PictureDraws draws;
    std::array<std::int64_t, 5> r{};
    // The order of the draws is part of the result: the first two bound the hashed range, the
    // other three only appear in the code. All five come from one generator, so an added or
    // dropped draw changes the values after it.
    for (auto& value : r) value = draws.next(1, size);
    const std::int64_t lo = std::min(r[0], r[1]);
    const std::int64_t hi = std::max(r[0], r[1]);
    // Only the two bounds are padded, to the digit count of the frame's size. In a frame of 1234
    // bytes a bound of 57 is written "0057", while the three middle numbers keep their natural
    // length.
    const int width = static_cast<int>(std::to_string(size).size());
    UploadCode result;
    result.code = padNumber(lo, width) + std::to_string(r[2]) + std::to_string(r[3]) + std::to_string(r[4]) +
                  padNumber(hi, width);
    // The bounds serve as zero-based offsets: 10 and 20 hash the 11 bytes at offsets 10 to 20. The
    // lower bound is at most the size, so substr cannot throw, and a range reaching past the end
    // is clipped: in 100 bytes, bounds 90 and 100 hash the last 10.
    result.key = upperHexMd5OfBase64(
        std::string_view(framed).substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo + 1)));
    return result;
}

// An empty result stands for an empty file as well as for one that is missing, not regular or
// failed while being read; a partial read is not returned.
std::string CurlProxy::readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat info;
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    // The size only reserves memory. The loop reads until end of file, so a file that grows or
    // shrinks meanwhile is still read to its actual end.
    if (good) bytes.reserve(static_cast<std::size_t>(info.st_size));
    char chunk[1 << 16];
    while (good) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            good = n == 0;
            break;
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return good ? bytes : std::string();
}

// "Photo.JPEG" gives "jpg". A name without a dot, or with nothing after its last dot, gives an
// empty text.
std::string CurlProxy::fileExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot + 1);
    // The unsigned parameter matters: std::tolower is undefined for negative values, which a plain
    // char can hold for bytes above 127.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "jpeg" ? "jpg" : extension;
}

CurlProxy::PictureDownload CurlProxy::downloadPicture(const PictureRequest& task, const Settings& settings,
                                                      PictureShares::Room share, bool knownTooLarge) {
    PictureDownload result;
    result.end = PictureDownload::End::Report;
    const auto reportCode = [&result](std::int64_t code) {
        result.code = code;
        return result;
    };
    const std::optional<std::string> host = urlHostOf(task.pictureServer);
    if (!host || !isSafeFileName(task.pictureName)) {
        kxTrace("picture download refused: " + task.pictureName);
        return reportCode(PictureFailed);
    }
    // Asked for twice (the reader's request, then the chat log's for its
    // placeholder): the picture an earlier download wrote is reported as it
    // is, without a second transfer.
    for (const char* type : {"jpg", "png", "gif", "bmp", "ico", "unknown"}) {
        struct stat info;
        const std::string path = localPathOf(task.localFolder + task.pictureName + "." + type);
        // An empty file does not count as a picture fetched earlier, so it does not prevent a new
        // download.
        if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > 0) {
            result.type = type;
            return reportCode(PictureFetched);
        }
    }
    // This and the share and disk checks come after the search for a finished file, so a picture
    // already on disk is reported even when a new download would be refused.
    if (knownTooLarge) return reportCode(PictureTooLarge);
    if (share.bytes == 0)
        return reportCode(share.bound == PictureShares::Bound::Line ? PictureLineFull : PictureSenderFull);
    const std::uint64_t room = roomAboveFloor(localPathOf(task.localFolder), settings.diskFloor);
    if (room == 0) {
        result.end = PictureDownload::End::DiskLow;
        return result;
    }
    // Set before the transfer starts, so it stays set in every later result, failures included.
    result.hadRoom = true;
    // The smallest bound is the one a picture cut off passed.
    enum class Cap { Size, Share, Disk };
    std::uint64_t limit = settings.pictureLimit;
    Cap cap = Cap::Size;
    // The comparisons are strict, so on a tie the earlier cap keeps the blame. With a picture
    // limit of 10 MB, a share of 4 MB and room for 4 MB, the limit is 4 MB and the cap is Share.
    if (share.bytes < limit) {
        limit = share.bytes;
        cap = Cap::Share;
    }
    if (room < limit) {
        limit = room;
        cap = Cap::Disk;
    }

    const std::string url = "http://" + *host + "/fileupload/uploadpic.do?picname=" + percentEncode(task.pictureName) +
                            "&uploader=" + percentEncode(task.uploader) +
                            "&downloader=" + percentEncode(task.downloader);
    // The transfer counts the whole frame, so the picture's limit grows by the 15 bytes of prefix
    // and trailer: 1,000,000 becomes 1,000,015. Halving the maximum first keeps the addition from
    // wrapping round to a tiny limit.
    const std::uint64_t framedLimit =
        std::min<std::uint64_t>(limit, std::numeric_limits<std::uint64_t>::max() / 2) + kFramePrefix + kFrameTrailer;
    Transfer transfer(url, settings.transferTimeout, static_cast<std::size_t>(framedLimit));
    transfer.abortWhen(m_stopping);
    FramedPictureWriter writer(localPathOf(task.localFolder + task.pictureName), limit);
    // The sink holds a reference to the writer, so the writer has to stay alive for as long as the
    // transfer can perform.
    transfer.setSink([&writer](std::string_view bytes) { return writer.take(bytes); });
    const bool completed = transfer.perform();
    // Tested before anything else, because passing a limit also ends the transfer as failed;
    // further down it would be taken for a network failure and retried.
    if (writer.overLimit() || transfer.announcedOverCap()) {
        switch (cap) {
        case Cap::Size: kxTrace("picture too large, not kept: " + task.pictureName); return reportCode(PictureTooLarge);
        case Cap::Share:
            // Tells the caller which bound the picture ran into, the line's or the sender's.
            result.filled = share.bound;
            kxTrace("picture over its sender's share, not kept: " + task.pictureName);
            return reportCode(share.bound == PictureShares::Bound::Line ? PictureLineFull : PictureSenderFull);
        case Cap::Disk: result.end = PictureDownload::End::DiskLow; return result;
        }
    }
    // An attempt succeeds only with a whole frame in a non-error answer.
    if (completed && transfer.status() < 400) {
        if (const std::optional<std::string> type = writer.finish()) {
            result.type = *type;
            result.written = writer.pictureBytes();
            return reportCode(PictureFetched);
        }
    }
    // A local write failure is final at once and does not use the retry.
    if (writer.writeFailed()) {
        kxTrace("picture not written: " + task.pictureName);
        return reportCode(PictureFailed);
    }
    // A stop request matters only if it left the transfer incomplete. It is tested before the
    // retry, so that stopping does not ask for another attempt.
    if (!completed && m_stopping) {
        result.end = PictureDownload::End::Stopped;
        return result;
    }
    // A transfer that failed, an error, or no frame (the service's "file not
    // found"): tried once more after the pause.
    if (task.failures == 0) {
        result.end = PictureDownload::End::Retry;
        return result;
    }
    kxTrace("picture download failed: " + task.pictureName);
    return reportCode(PictureFailed);
}

// Returns 0 once the service has accepted the picture, and -1 for every refusal or failure.
int CurlProxy::performUpload(const std::string& pictureName, const std::string& uploader, std::int32_t downloadCount,
                             const Settings& settings) {
    if (!isSafeFileName(pictureName)) {
        kxTrace("picture upload refused: " + pictureName);
        return -1;
    }
    const std::string folder = GlobalConfig::instance().userCachePath();
    std::string framed;
    for (const char* extension : {".jpg", ".png", ".gif", ".bmp", ".ico", ".jpeg"}) {
        const std::string path = localPathOf(folder + pictureName + extension);
        struct stat info;
        // A missing or empty file passes the search on to the next extension.
        if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size == 0) continue;
        const auto size = static_cast<std::size_t>(info.st_size);
        // A wrong size ends the upload here; the remaining extensions are not tried. Fewer than
        // four bytes cannot be rotated, so they could not be framed.
        if (size > settings.pictureLimit || size < 4) {
            kxTrace("picture too large or too small to upload: " + path);
            return -1;
        }
        framed = readFramedPicture(path, size);
        // A file that could not be read whole leaves the frame empty, and the search goes on.
        if (!framed.empty()) break;
    }
    if (framed.empty()) {
        kxTrace("no picture to upload: " + pictureName);
        return -1;
    }
    const std::optional<std::string> host = urlHostOf(GlobalConfig::instance().picServerAddress());
    if (!host) {
        kxTrace("picture server refused");
        return -1;
    }
    const UploadCode code = makeUploadCode(framed);
    const std::string url = "http://" + *host + "/fileupload/uploadpic.do?picname=" + percentEncode(pictureName) +
                            "&uploader=" + percentEncode(uploader) + "&downloadnum=" + std::to_string(downloadCount) +
                            "&code=" + percentEncode(code.code) + "&key=" + percentEncode(code.key);
    Transfer transfer(url, settings.transferTimeout, kUploadReplyLimit);
    // The frame is read in place during both attempts, so it must be neither changed nor released
    // before the last one ends.
    transfer.setFilePart("file", pictureName, framed);
    // The service's own status text decides, not the HTTP status.
    auto attempt = [&transfer] {
        return transfer.perform() && transfer.body().find(kUploadAccepted) != std::string::npos;
    };
    if (attempt()) return 0;
    // This blocks the calling thread. The second attempt sends the same URL, code, key and frame
    // again.
    pauseFor(settings.uploadRetryPause);
    if (attempt()) return 0;
    kxTrace("picture upload failed: " + pictureName);
    return -1;
}
