// Feeds arbitrary download replies through the picture unframing and the
// image-type test, and checks what they promise: a refused reply is left as
// it was, an accepted one loses exactly its prefix and trailer, and any
// input of four bytes or more survives framing and unframing unchanged. The
// reply also goes, in pieces of a size its first byte picks, to the writer
// that unframes a download into its file as it comes: it writes exactly
// what unframing the whole reply gives (under the type of those bytes), or
// nothing at all, and holds to its limit.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "core/services/curlproxy.h"
#include "core/services/curlproxy_internal.h"

namespace {

void checkUnframing(bool condition) {
    if (!condition) std::abort();
}

// A folder of the process's own for the writer's files, removed at exit.
const std::string& unscrambleFolder() {
    static const struct Folder {
        Folder() {
            std::string pattern = (std::filesystem::temp_directory_path() / "kx-fuzz-unscramble-XXXXXX").string();
            if (::mkdtemp(pattern.data())) path = pattern;
        }
        ~Folder() {
            std::error_code ignored;
            if (!path.empty()) std::filesystem::remove_all(path, ignored);
        }
        std::string path;
    } folder;
    return folder.path;
}

std::string unscrambleReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string reply(reinterpret_cast<const char*>(data), size);

    std::string restored = reply;
    const bool frame = CurlProxy::unscrambleData(restored);
    if (frame) {
        checkUnframing(restored.size() + 15 == reply.size());
    } else {
        checkUnframing(restored == reply);
    }
    const std::string type = CurlProxy::imageTypeOf(restored);
    checkUnframing(!type.empty() && type.size() <= 7);

    std::string framed = reply;
    const bool framedOk = CurlProxy::scrambleData(framed, CurlProxy::imageTypeOf(reply));
    checkUnframing(framedOk == (reply.size() >= 4));
    if (framedOk) {
        checkUnframing(framed.size() == reply.size() + 15);
        checkUnframing(CurlProxy::unscrambleData(framed));
        checkUnframing(framed == reply);
    }

    const std::string& folder = unscrambleFolder();
    if (folder.empty()) return 0;
    const std::size_t piece = size == 0 ? 1 : 1 + data[0] % 64;
    const std::uint64_t limit = size == 0 ? 0 : data[size - 1] * std::uint64_t(4);
    const std::string base = folder + "/picture";
    std::optional<std::string> written;
    {
        curlproxy_detail::FramedPictureWriter writer(base, limit);
        bool taken = true;
        for (std::size_t at = 0; taken && at < size; at += piece)
            taken = writer.take(std::string_view(reply).substr(at, piece));
        if (taken) written = writer.finish();
        checkUnframing(!written || !writer.overLimit());
    }
    const bool fits = frame && restored.size() <= limit;
    if (written) {
        checkUnframing(fits);
        checkUnframing(*written == type);
        checkUnframing(unscrambleReadFile(base + "." + *written) == restored);
        std::filesystem::remove(base + "." + *written);
    }
    // A frame that fits is written; nothing else is left behind.
    checkUnframing(written.has_value() == fits);
    checkUnframing(std::filesystem::is_empty(folder));
    return 0;
}
