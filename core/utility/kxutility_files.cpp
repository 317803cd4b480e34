// The utility functions on the user's folders, disk space and digests.
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <new>

#include "core/utility/kxcachefiledata.h"
#include "core/utility/kxutility.h"
#include "platform/digest.h"
#include "platform/files.h"

namespace {

// Joins with a single slash however many the folder ends in: "/home/u//" and "Docs" give
// "/home/u/Docs". The root keeps its slash, so "/" and "x" give "/x", not "//x".
std::string folderUnder(const std::string& folder, std::string_view name) {
    std::string path = folder;
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    // Reached for a user-dirs entry that names the home folder itself; without this return the
    // result would gain a trailing slash.
    if (name.empty()) return path;
    if (path != "/") path += '/';
    path += name;
    return path;
}

// An XDG base folder: the variable when it holds an absolute path (the
// base-directory rules ignore relative ones), else the folder under home.
std::string xdgFolder(const char* variable, std::string_view underHome) {
    // The value is copied into the returned string as it stands, trailing slashes included;
    // folderUnder trims them when a name is joined on.
    if (const char* value = std::getenv(variable); value && value[0] == '/') return value;
    return folderUnder(homeFolder(), underHome);
}

// One line of user-dirs.dirs as xdg-user-dirs writes it and its lookup reads
// it: KEY="$HOME/path" or KEY="/path", blanks allowed around the "=", a
// backslash taking the next byte as it is. Nullopt when the line does not
// set the key.
std::optional<std::string> userDirsValue(std::string_view line, std::string_view key) {
    // Works on the by-value view, so each step eats the front of the line while the caller's text
    // stays untouched.
    const auto skipBlanks = [&] {
        while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    };
    skipBlanks();
    // A prefix match is enough here: for a longer key such as XDG_DOCUMENTS_DIR_OLD the test for
    // "=" below fails on the "_". Comment lines stop here too, as they start with "#".
    if (!line.starts_with(key)) return std::nullopt;
    line.remove_prefix(key.size());
    skipBlanks();
    if (!line.starts_with('=')) return std::nullopt;
    line.remove_prefix(1);
    skipBlanks();
    if (!line.starts_with('"')) return std::nullopt;
    line.remove_prefix(1);
    bool relative = false;
    // The second form is a bare "$HOME". Cutting five bytes leaves its closing quote for the loop
    // below, so the value comes out empty and means home itself. Something like "$HOMEX/a" matches
    // neither form and is refused.
    if (line.starts_with("$HOME/") || line.starts_with("$HOME\"")) {
        relative = true;
        line.remove_prefix(5);
        if (line.starts_with('/')) line.remove_prefix(1);
    } else if (!line.starts_with('/')) {
        return std::nullopt;
    }
    std::string value;
    // Runs to the first unescaped quote and ignores whatever follows it on the line. For a\"b" the
    // value is a"b.
    for (std::size_t i = 0;; ++i) {
        if (i >= line.size()) return std::nullopt;  // no closing quote
        if (line[i] == '"') break;
        // The bounds test keeps a backslash that ends the line from stepping past the view; the
        // next round then finds no closing quote.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        value += line[i];
    }
    while (value.size() > 1 && value.back() == '/') value.pop_back();
    // A value of "/" is what remains of "$HOME//" after one slash was cut, so it is passed as an
    // empty name and yields the home folder.
    if (relative) return folderUnder(homeFolder(), value == "/" ? std::string() : value);
    return value;
}

// The folder user-dirs.dirs names for the key (its last setting, as a shell
// that sources the file would see it), else ~/<fallback>.
std::string userDirsFolder(std::string_view key, std::string_view fallback) {
    // If the file can't be opened, the loop below never runs and the fallback is used.
    std::ifstream file(folderUnder(xdgFolder("XDG_CONFIG_HOME", ".config"), "user-dirs.dirs"));
    std::optional<std::string> found;
    std::string line;
    while (std::getline(file, line)) {
        // Lines that don't set the key leave an earlier match in place, so only a later valid
        // setting replaces it.
        if (std::optional<std::string> value = userDirsValue(line, key)) found = std::move(value);
    }
    return found ? *found : folderUnder(homeFolder(), fallback);
}

// The home folder's file system: total and available bytes.
std::optional<struct statvfs> homeFileSystem() {
    struct statvfs st {};
    if (::statvfs(homeFolder().c_str(), &st) != 0) return std::nullopt;
    return st;
}

// ---- digests ----

void freeDigestContext(void* context) { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(context)); }

// Each algorithm fetched once from the default library context: an implicit
// fetch on every start would cost more than a short text's digest.
const EVP_MD* fetchedMD5() {
    // The static is initialised once even when several threads call together. A failed fetch
    // leaves null for the rest of the process, which is why the users of these pointers test for
    // it.
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "MD5", nullptr);
    return md;
}
const EVP_MD* fetchedSHA1() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA1", nullptr);
    return md;
}
const EVP_MD* fetchedSHA512() {
    static const EVP_MD* const md = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    return md;
}

// Taking the fetch function as a template argument gives each algorithm its own plain function
// without arguments, as the start slot of DigestFunctions needs.
template <const EVP_MD* (*Algorithm)()>
DigestFunctions::Context startEvpDigest() {
    DigestFunctions::Context context(EVP_MD_CTX_new(), &freeDigestContext);
    const EVP_MD* md = Algorithm();
    // An empty context is the failure signal fileDigest tests for. A context that was allocated
    // but not initialised is freed on the way out.
    if (!context || !md || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(context.get()), md, nullptr) != 1)
        return DigestFunctions::Context(nullptr, &freeDigestContext);
    return context;
}

bool addEvpDigest(void* context, const void* bytes, std::size_t length) {
    return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(context), bytes, length) == 1;
}

// The size written isn't reported, so the buffer must hold the algorithm's full digest. The
// context stays owned by the caller and takes no more bytes after this.
bool finishEvpDigest(unsigned char* digest, void* context) {
    return EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(context), digest, nullptr) == 1;
}

std::string upperHex(const unsigned char* bytes, std::size_t length) {
    return platform::hexText(std::string_view(reinterpret_cast<const char*>(bytes), length), platform::HexCase::Upper);
}

// An empty result means failure only: input of length zero still has a digest, 32 hex digits for
// MD5.
std::string oneShotDigest(const EVP_MD* md, const void* bytes, std::size_t length) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!md || EVP_Digest(bytes, length, digest, &size, md, nullptr) != 1) return {};
    return upperHex(digest, size);
}

// The text's bytes up to its first zero byte.
std::string_view untilNul(const std::string& text) { return std::string_view(text.c_str()); }

using DigestInputFile = platform::FileDescriptor;

}  // namespace

// ---- folders and disk space ----

std::string homeFolder() { return platform::homeFolder(); }

// An empty TMPDIR counts as unset.
std::string temporaryFolder() {
    const char* tmp = std::getenv("TMPDIR");
    return tmp && *tmp ? tmp : "/tmp";
}

std::optional<std::string> cachesFolder() { return xdgFolder("XDG_CACHE_HOME", ".cache"); }

std::optional<std::string> libraryFolder() { return KXCacheFileData::dataBasePath(); }

// With home /home/u, the line XDG_DOCUMENTS_DIR="$HOME/Docs" gives /home/u/Docs; without such a
// line the result is /home/u/Documents.
std::optional<std::string> documentsFolder() { return userDirsFolder("XDG_DOCUMENTS_DIR", "Documents"); }

std::optional<std::string> downloadsFolder() { return userDirsFolder("XDG_DOWNLOAD_DIR", "Downloads"); }

platform::Value diskTotalSizeNumber() {
    const auto st = homeFileSystem();
    // statvfs counts blocks in units of f_frsize, not f_bsize: 1,000,000 blocks of 4096 make
    // 4,096,000,000 bytes. A failed query gives an empty Value rather than a zero size.
    return st ? platform::Value(static_cast<std::int64_t>(st->f_blocks * st->f_frsize)) : platform::Value();
}

platform::Value diskFreeSizeNumber() {
    const auto st = homeFileSystem();
    // f_bavail leaves out the blocks reserved for privileged users, so this can be less than what
    // is unused on the disk.
    return st ? platform::Value(static_cast<std::int64_t>(st->f_bavail * st->f_frsize)) : platform::Value();
}

std::int64_t diskTotalSize() { return diskTotalSizeNumber().toInteger(); }

std::int64_t diskFreeSize() { return diskFreeSizeNumber().toInteger(); }

// ---- digests ----

const DigestFunctions kDigestMD5 = {&startEvpDigest<fetchedMD5>, &addEvpDigest, &finishEvpDigest, 16};
// The last member is the digest length in bytes. It must match the algorithm, since fileDigest
// sizes its buffer and its hex text by it: 20 bytes become 40 digits.
const DigestFunctions kDigestSHA1 = {&startEvpDigest<fetchedSHA1>, &addEvpDigest, &finishEvpDigest, 20};
const DigestFunctions kDigestSHA512 = {&startEvpDigest<fetchedSHA512>, &addEvpDigest, &finishEvpDigest, 64};

// Streams the file through the given functions in the order start, add, finish, so memory use
// depends on chunkSize and not on the file. An empty file skips add and still gets a digest.
std::optional<std::string> fileDigest(const std::string& path, const DigestFunctions& functions,
                                      std::size_t chunkSize) {
    // A read of zero bytes returns 0, which the loop would take for the end of the file and so
    // digest nothing.
    if (chunkSize == 0) chunkSize = 4096;
    if (!functions.start || !functions.add || !functions.finish) return std::nullopt;
    const DigestInputFile file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return std::nullopt;
    // The non-throwing new turns a chunk size too large to allocate into nullopt, like the other
    // failures.
    const std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[chunkSize]);
    const std::unique_ptr<unsigned char[]> digest(new (std::nothrow) unsigned char[functions.length + 1]);
    if (!chunk || !digest) return std::nullopt;
    const DigestFunctions::Context context = functions.start();
    if (!context) return std::nullopt;
    for (;;) {
        const ssize_t n = ::read(file.get(), chunk.get(), chunkSize);
        if (n == 0) break;
        if (n < 0) {
            // The interrupted read consumed nothing, so repeating it loses no bytes. Other errors
            // end the digest, such as reading a path that opened as a folder.
            if (errno == EINTR) continue;
            return std::nullopt;
        }
        // Reads may be short, so only the n bytes just read are added; the rest of the chunk is
        // stale. A file of 10,000 bytes typically arrives as 4096, 4096 and 1808.
        if (!functions.add(context.get(), chunk.get(), static_cast<std::size_t>(n))) return std::nullopt;
    }
    if (!functions.finish(digest.get(), context.get())) return std::nullopt;
    return upperHex(digest.get(), functions.length);
}

std::optional<std::string> fileMD5(const std::string& path) { return fileDigest(path, kDigestMD5, 4096); }

std::optional<std::string> fileSHA1(const std::string& path) { return fileDigest(path, kDigestSHA1, 4096); }

std::optional<std::string> fileSHA512(const std::string& path) { return fileDigest(path, kDigestSHA512, 4096); }

// Covers all bytes of the data, zero bytes included, unlike the string functions below.
std::string dataMD5(const platform::Data& data) { return oneShotDigest(fetchedMD5(), data.data(), data.size()); }

std::string dataSHA1(const platform::Data& data) { return oneShotDigest(fetchedSHA1(), data.data(), data.size()); }

std::string dataSHA512(const platform::Data& data) { return oneShotDigest(fetchedSHA512(), data.data(), data.size()); }

// A text holding "ab", a zero byte and "cd" has the digest of "ab" alone. The view points into the
// caller's text, so nothing is copied.
std::string stringMD5(const std::string& text) {
    const std::string_view bytes = untilNul(text);
    return oneShotDigest(fetchedMD5(), bytes.data(), bytes.size());
}

std::string stringSHA1(const std::string& text) {
    const std::string_view bytes = untilNul(text);
    return oneShotDigest(fetchedSHA1(), bytes.data(), bytes.size());
}

std::string stringSHA512(const std::string& text) {
    const std::string_view bytes = untilNul(text);
    return oneShotDigest(fetchedSHA512(), bytes.data(), bytes.size());
}
