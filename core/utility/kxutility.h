#pragma once
// The core's free-standing utility functions: UTF-8 byte strings, the user's
// folders and disk space, values to and from text, and digests. Two of them
// serve the running client (splitString for the organisation paths,
// stringFromInt for the roster); the rest form a library of their own.
//
// None of them keeps state or raises: failure comes back as an empty string,
// -1, false, 0 or nullopt, as each line says. Any thread.
//
// formatString and vformatString (printf into a byte string) are those of
// stringbridges.h, which this header brings along.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/utility/stringbridges.h"
#include "platform/value.h"

// ---- byte strings ----------------------------------------------------------
// Positions and lengths count bytes. "White space" is the six ASCII bytes
// blank, tab, line feed, vertical tab, form feed and carriage return; case
// changes touch the ASCII letters only.

void clearString(std::string& string);  // empties it in place
bool isEmptyString(const std::string& string);
std::string toUpperString(std::string_view string);
std::string toLowerString(std::string_view string);
bool equalsString(std::string_view a, std::string_view b);
bool equalsIgnoreCase(std::string_view a, std::string_view b);
std::string trimLeft(std::string_view string);
std::string trimRight(std::string_view string);
std::string trimString(std::string_view string);
// The first occurrence at or after start; -1 when there is none, the needle
// is empty, or the position does not fit in 32 bits.
std::int32_t findString(std::string_view string, std::string_view needle, std::size_t start = 0);
// The first (last) n bytes; the whole string when it is shorter.
std::string leftString(std::string_view string, std::size_t n);
std::string rightString(std::string_view string, std::size_t n);
// An empty prefix or suffix always matches.
bool startsWith(std::string_view string, std::string_view prefix);
bool endsWith(std::string_view string, std::string_view suffix);
bool startsWithIgnoreCase(std::string_view string, std::string_view prefix);
bool endsWithIgnoreCase(std::string_view string, std::string_view suffix);
// From the position to the end (at most length bytes); empty at or past the end.
std::string substringFrom(std::string_view string, std::size_t position);
std::string substringAt(std::string_view string, std::size_t position, std::size_t length);
// The first position bytes; a negative position counts as 0, one at or past
// the end keeps the whole string.
std::string eraseFrom(std::string_view string, std::int32_t position);
// Without length bytes from the position, cut at the end; unchanged when the
// length is 0 or less or the position at or past the end; a negative
// position counts as 0.
std::string eraseRange(std::string_view string, std::int32_t position, std::int32_t length);
// The text before the byte at the position; appended when the position lies
// past the last byte; a negative position counts as 0.
std::string insertString(std::string_view string, std::int32_t position, std::string_view text);
std::string replaceChar(std::string_view string, char from, char to);
// Every occurrence, left to right; the replacement is never searched again.
// An empty needle leaves the string unchanged.
std::string replaceAll(std::string_view string, std::string_view needle, std::string_view replacement);
// The strings with the separator between them; empty for an empty list.
std::string joinStrings(const std::vector<std::string>& strings, std::string_view separator);

// A set of bytes, for splitString.
class DelimiterSet {
public:
    explicit DelimiterSet(std::string_view bytes);
    // The first position at or after from whose byte is in the set; npos when none.
    std::size_t findIn(std::string_view string, std::size_t from) const;

private:
    std::uint64_t m_bits[4] = {};
    int m_only = -1;  // the set's byte when it holds exactly one (memchr finds it)
    bool m_empty = true;
};

// Every byte of the delimiter set separates on its own and empty pieces are
// dropped: "::A::::B:" with "::" gives A and B, and a single ':' inside a
// name splits it too. The pieces come in order; an empty string gives none.
std::vector<std::string> splitString(std::string_view string, std::string_view delimiters);
// The same pieces handed to visit(std::string_view) in order, without copies;
// each view points into string.
template <class Visit>
void splitString(std::string_view string, std::string_view delimiters, Visit&& visit) {
    const DelimiterSet set(delimiters);
    std::size_t start = 0;
    while (start < string.size()) {
        std::size_t end = set.findIn(string, start);
        if (end == std::string_view::npos) end = string.size();
        if (end > start) visit(string.substr(start, end - start));
        start = end + 1;
    }
}

// ---- folders and disk space ------------------------------------------------
// Linux stands in for the platform's folder queries: the home folder is
// $HOME (else the password database's); the caches folder $XDG_CACHE_HOME,
// the library folder $XDG_DATA_HOME (each when absolute; else ~/.cache and
// ~/.local/share); documents and downloads are XDG_DOCUMENTS_DIR and
// XDG_DOWNLOAD_DIR of $XDG_CONFIG_HOME/user-dirs.dirs (~/.config when unset
// or relative) with "$HOME" expanded, and ~/Documents and ~/Downloads when
// the file does not name them. Nothing here makes a folder.

std::string homeFolder();
std::string temporaryFolder();  // $TMPDIR when set and not empty, else /tmp
std::optional<std::string> cachesFolder();
std::optional<std::string> libraryFolder();
std::optional<std::string> documentsFolder();
std::optional<std::string> downloadsFolder();
// The total size and the space an unprivileged user may still fill, in
// bytes, of the file system that holds the home folder (statvfs): an
// integer value, absent when the query fails; or 0 when it fails.
platform::Value diskTotalSizeNumber();
platform::Value diskFreeSizeNumber();
std::int64_t diskTotalSize();
std::int64_t diskFreeSize();

// ---- values and text -------------------------------------------------------
// A number value (bool, integer, real) gives its own value, limited to the
// result's range (reals truncated toward zero); a string value is read by its
// leading decimal number after white space (0 when it does not begin with
// one; beyond the range: the nearest end, or +-infinity for the reals); any
// other value, absent included, gives false or 0. A string is true when,
// after white space, an optional sign and zeros, it begins with Y, y, T, t or
// a digit 1-9.

bool boolFromValue(const platform::Value& value);
std::int32_t intFromValue(const platform::Value& value);
long integerFromValue(const platform::Value& value);  // word-sized
long long longLongFromValue(const platform::Value& value);
float floatFromValue(const platform::Value& value);
double doubleFromValue(const platform::Value& value);

std::string stringFromBool(bool value);  // "1" or "0"
std::string stringFromInt(std::int32_t value);
std::string stringFromInteger(long value);
std::string stringFromLongLong(long long value);
std::string stringFromFloat(float value);  // "%f": six decimals
std::string stringFromDouble(double value);
platform::Value nullValue();  // absent
std::string emptyText();

// ---- digests ---------------------------------------------------------------
// Results are upper-case hexadecimal, two digits per byte. MD5, SHA-1 and
// SHA-512 come from OpenSSL's default library context.

// The steps of one digest algorithm as fileDigest runs them; a caller may
// bring its own.
struct DigestFunctions {
    // A running digest's state, freed by its own deleter.
    using Context = std::unique_ptr<void, void (*)(void*)>;
    Context (*start)();  // a null context: the digest cannot start
    bool (*add)(void* context, const void* bytes, std::size_t length);
    bool (*finish)(unsigned char* digest, void* context);  // writes length bytes
    std::size_t length;
};
extern const DigestFunctions kDigestMD5;     // 16 bytes
extern const DigestFunctions kDigestSHA1;    // 20 bytes
extern const DigestFunctions kDigestSHA512;  // 64 bytes

// The digest of the file's bytes, read with read(2) in chunks of chunkSize
// bytes (0: 4096); nullopt when the file cannot be opened, a read fails (a
// folder, for one) or a step fails.
std::optional<std::string> fileDigest(const std::string& path, const DigestFunctions& functions, std::size_t chunkSize);
std::optional<std::string> fileMD5(const std::string& path);  // chunks of 4096 bytes
std::optional<std::string> fileSHA1(const std::string& path);
std::optional<std::string> fileSHA512(const std::string& path);
// Of all the bytes; empty only when the digest cannot be computed.
std::string dataMD5(const platform::Data& data);
std::string dataSHA1(const platform::Data& data);
std::string dataSHA512(const platform::Data& data);
// Of the text's bytes up to its first zero byte.
std::string stringMD5(const std::string& text);
std::string stringSHA1(const std::string& text);
std::string stringSHA512(const std::string& text);

// ---- demonstrations --------------------------------------------------------
// They exercise the nil-tolerant collections of safecollections.h and write
// what they find, one line each, to log (empty: the system log through
// syslog, as the core's other traces). Nothing in the client calls them.
using UtilityLog = std::function<void(const std::string& line)>;
void checkArrayMethods(const UtilityLog& log = {});
void checkDictionaryMethods(const UtilityLog& log = {});
