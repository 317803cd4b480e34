// CurlProxy's chat pictures: the framing of picture bytes, the upload code
// and key, the download and the upload.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <string_view>

#include "core/bridge/globalconfig.h"
#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"
#include "core/utility/trace.h"
#include "xmpp/xml/base64.h"

using namespace curlproxy_detail;

namespace {

constexpr std::size_t kFramePrefix = 5;
constexpr std::size_t kFrameTrailer = 10;
constexpr std::int64_t kLargestRotation = 99999;
const std::string_view kFileNotFound = "{result:-1011,msg:file not found}";
const std::string_view kUploadAccepted = ",result:0}";
// Upload answers are a short text.
constexpr std::size_t kUploadReplyLimit = 64u << 10;

// Peers compute the same numbers only with this generator, its default seed
// and this distribution's bucket rule; the standard library's distribution
// draws other numbers from the same generator.
class PictureDraws {
public:
    std::int64_t next(std::int64_t low, std::int64_t high) {
        return boost::random::uniform_int_distribution<std::int64_t>(low, high)(m_generator);
    }

private:
    boost::random::mt19937 m_generator;  // seeded 5489
};

std::string upperHexMd5(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) return {};
    static const char kUpperHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(2 * length);
    for (unsigned char byte : std::string_view(reinterpret_cast<const char*>(digest), length)) {
        out += kUpperHex[byte >> 4];
        out += kUpperHex[byte & 15];
    }
    return out;
}

}  // namespace

std::string CurlProxy::imageTypeOf(const std::string& bytes) {
    struct Signature {
        std::string_view start;
        const char* type;
    };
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

std::string CurlProxy::padNumber(std::int64_t number, int width) {
    std::string digits = std::to_string(number);
    if (static_cast<int>(digits.size()) < width) digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
    return digits;
}

bool CurlProxy::scrambleData(std::string& bytes, const std::string& type) {
    const auto n = static_cast<std::int64_t>(bytes.size());
    const std::int64_t highest = std::min<std::int64_t>(n / 2 - 1, kLargestRotation);
    if (highest < 1) return false;
    const auto k = static_cast<std::size_t>(PictureDraws().next(1, highest));
    // Types are this file's own short texts; a longer one keeps its end.
    const std::string trailer = type.size() >= kFrameTrailer ? type.substr(type.size() - kFrameTrailer)
                                                             : std::string(kFrameTrailer - type.size(), '#') + type;
    std::string framed;
    framed.reserve(bytes.size() + kFramePrefix + kFrameTrailer);
    framed += padNumber(static_cast<std::int64_t>(k), kFramePrefix);
    framed.append(bytes, k, std::string::npos);
    framed.append(bytes, 0, k);
    framed += trailer;
    bytes.swap(framed);
    return true;
}

bool CurlProxy::unscrambleData(std::string& bytes) {
    if (bytes.size() < kFramePrefix + kFrameTrailer) return false;
    std::size_t k = 0;
    for (std::size_t i = 0; i < kFramePrefix; ++i) {
        const char c = bytes[i];
        if (c < '0' || c > '9') return false;
        k = k * 10 + static_cast<std::size_t>(c - '0');
    }
    const std::size_t m = bytes.size() - kFramePrefix - kFrameTrailer;
    if (k > m) return false;
    std::string plain;
    plain.reserve(m);
    plain.append(bytes, kFramePrefix + m - k, k);
    plain.append(bytes, kFramePrefix, m - k);
    bytes.swap(plain);
    return true;
}

CurlProxy::UploadCode CurlProxy::makeUploadCode(const std::string& framed) {
    if (framed.empty()) return {};
    const auto size = static_cast<std::int64_t>(framed.size());
    PictureDraws draws;
    std::array<std::int64_t, 5> r{};
    for (auto& value : r) value = draws.next(1, size);
    const std::int64_t lo = std::min(r[0], r[1]);
    const std::int64_t hi = std::max(r[0], r[1]);
    const int width = static_cast<int>(std::to_string(size).size());
    UploadCode result;
    result.code = padNumber(lo, width) + std::to_string(r[2]) + std::to_string(r[3]) + std::to_string(r[4]) +
                  padNumber(hi, width);
    const std::string slice = framed.substr(static_cast<std::size_t>(lo), static_cast<std::size_t>(hi - lo + 1));
    result.key = upperHexMd5(xmpp::Base64::encode(slice));
    return result;
}

std::string CurlProxy::readFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {};
    std::string bytes;
    struct stat info;
    bool good = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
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

std::string CurlProxy::fileExtension(const std::string& name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string::npos) return {};
    std::string extension = name.substr(dot + 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension == "jpeg" ? "jpg" : extension;
}

void CurlProxy::downloadPicture(const PictureDownloadTask& task, const Settings& settings) {
    const std::optional<std::string> host = urlHostOf(task.pictureServer);
    if (!host || !isSafeFileName(task.pictureName)) {
        kxTrace("picture download refused: " + task.pictureName);
        reportPicDownload(task.pictureName, "", -1);
        return;
    }
    const std::string url = "http://" + *host + "/fileupload/uploadpic.do?picname=" + percentEncode(task.pictureName) +
                            "&uploader=" + percentEncode(task.uploader) +
                            "&downloader=" + percentEncode(task.downloader);
    Transfer transfer(url, settings.transferTimeout, settings.pictureLimit + kFramePrefix + kFrameTrailer);
    // An attempt succeeds only with a whole frame in a non-error answer.
    auto attempt = [&transfer] {
        if (!transfer.perform() || transfer.status() >= 400) return false;
        std::string& body = transfer.body();
        if (body.find(kFileNotFound) != std::string::npos) return false;
        return unscrambleData(body);
    };
    bool received = attempt();
    if (!received) {
        pauseFor(settings.downloadRetryPause);
        received = attempt();
    }
    if (!received) {
        kxTrace("picture download failed: " + task.pictureName);
        reportPicDownload(task.pictureName, "", -1);
        return;
    }
    const std::string& picture = transfer.body();
    const std::string type = imageTypeOf(picture);
    const std::string path = localPathOf(task.localFolder + task.pictureName + "." + type);
    if (!writeFileAtomically(path, picture)) {
        kxTrace("picture not written: " + path);
        reportPicDownload(task.pictureName, "", -1);
        return;
    }
    reportPicDownload(task.pictureName, type, 0);
}

int CurlProxy::performUpload(const std::string& pictureName, const std::string& uploader, std::int32_t downloadCount,
                             const Settings& settings) {
    if (!isSafeFileName(pictureName)) {
        kxTrace("picture upload refused: " + pictureName);
        return -1;
    }
    const std::string folder = GlobalConfig::instance().userCachePath();
    std::string picture;
    for (const char* extension : {".jpg", ".png", ".gif", ".bmp", ".ico", ".jpeg"}) {
        const std::string path = localPathOf(folder + pictureName + extension);
        std::error_code error;
        const auto size = std::filesystem::file_size(path, error);
        if (error || size == 0) continue;
        if (size > settings.pictureLimit) {
            kxTrace("picture too large to upload: " + path);
            return -1;
        }
        picture = readFile(path);
        if (!picture.empty()) break;
    }
    if (picture.size() < 4) {
        // Missing, unreadable, or too small to frame.
        kxTrace("no picture to upload: " + pictureName);
        return -1;
    }
    const std::optional<std::string> host = urlHostOf(GlobalConfig::instance().picServerAddress());
    if (!host) {
        kxTrace("picture server refused");
        return -1;
    }
    const std::string type = imageTypeOf(picture);
    scrambleData(picture, type);
    const UploadCode code = makeUploadCode(picture);
    const std::string url = "http://" + *host + "/fileupload/uploadpic.do?picname=" + percentEncode(pictureName) +
                            "&uploader=" + percentEncode(uploader) + "&downloadnum=" + std::to_string(downloadCount) +
                            "&code=" + percentEncode(code.code) + "&key=" + percentEncode(code.key);
    Transfer transfer(url, settings.transferTimeout, kUploadReplyLimit);
    transfer.setFilePart("file", pictureName, picture);
    // The service's own status text decides, not the HTTP status.
    auto attempt = [&transfer] {
        return transfer.perform() && transfer.body().find(kUploadAccepted) != std::string::npos;
    };
    if (attempt()) return 0;
    pauseFor(settings.uploadRetryPause);
    if (attempt()) return 0;
    kxTrace("picture upload failed: " + pictureName);
    return -1;
}
