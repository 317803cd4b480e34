// The core's utility functions on files: digests checked against coreutils
// on the same bytes and read in the given chunks, the folders from a
// user-dirs.dirs in a private home, and the disk sizes of the home folder.
#include "core/utility/kxutility.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "tests/support/temphome.h"

using namespace std::string_literals;

namespace {

// The first word a command writes on stdout ("<hex>  <file>" for the digest tools).
std::string firstWordOf(const std::string& command) {
    // A popen that fails leaves this empty, so a caller that compares digests has to rule out an
    // empty word first.
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    // Without a blank or newline in the output, find_first_of gives npos and substr returns the
    // whole text.
    return out.substr(0, out.find_first_of(" \n"));
}

// Copies by iterator range, so zero bytes inside the string reach the data; going through c_str()
// would cut them off.
platform::Data dataOf(const std::string& bytes) { return platform::Data(bytes.begin(), bytes.end()); }

}  // namespace

// ---- digests ----

class KXUtilityDigests : public ::testing::Test {
protected:
    // Returns the full path so that a call can stand directly as an argument. The path later goes
    // between single quotes into a shell command, so a name must not contain a single quote.
    std::string write(const std::string& name, const std::string& bytes) {
        const std::string path = m_folder.path() + "/" + name;
        writeWholeFile(path, bytes);
        return path;
    }
    TempFolder m_folder{"kx-digests"};
};

TEST_F(KXUtilityDigests, EmptyFileAndEmptyTextGiveTheUpperCaseDigestOfNoBytes) {
    const std::string path = write("empty", "");
    EXPECT_EQ(fileMD5(path), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(stringMD5(""), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(dataMD5({}), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(fileSHA1(path), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    EXPECT_EQ(stringSHA1(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
    // The next line dereferences such a result, so a missing digest has to end the test here.
    ASSERT_TRUE(fileSHA512(path));
    // SHA-512 gives 64 bytes, two hex digits for a byte.
    EXPECT_EQ(fileSHA512(path)->size(), 128u);
    EXPECT_EQ(fileSHA512(path), stringSHA512(""));
}

TEST_F(KXUtilityDigests, FileDataAndTextDigestsEqualCoreutilsForTheSameBytes) {
    // The seed is fixed and the standard defines this generator's output, so a failing size fails
    // again with the same bytes.
    std::mt19937 random(7);
    const auto bytesOf = [&](std::size_t size) {
        std::string bytes(size, '\0');
        // The low eight bits span 0 to 255, so the longer contents can hold zero bytes and bytes
        // that are not valid UTF-8.
        for (char& c : bytes) c = static_cast<char>(random() & 0xFF);
        return bytes;
    };
    // Ties one command to the three functions that must agree with it. The file function returns
    // an optional because reading can fail; the other two return the digest itself.
    struct Tool {
        const char* command;
        std::optional<std::string> (*file)(const std::string&);
        std::string (*data)(const platform::Data&);
        std::string (*text)(const std::string&);
    };
    const Tool tools[] = {
        {"md5sum", &fileMD5, &dataMD5, &stringMD5},
        {"sha1sum", &fileSHA1, &dataSHA1, &stringSHA1},
        {"sha512sum", &fileSHA512, &dataSHA512, &stringSHA512},
    };
    // Sizes around the 4096-byte chunk and one of several chunks; bytes with zeros in them.
    const std::vector<std::string> contents = {
        "abc", "张三\n", "a\0b"s, bytesOf(4095), bytesOf(4096), bytesOf(4097), bytesOf(3 * 4096 + 11), bytesOf(1 << 20),
    };
    for (std::size_t i = 0; i < contents.size(); ++i) {
        const std::string path = write("file" + std::to_string(i), contents[i]);
        // Text digests stop at the first zero byte: the file of those bytes alone.
        const std::string text = std::string(contents[i].c_str());
        // For "a\0b" this file holds the single byte "a", while the file at path holds three
        // bytes.
        const std::string textPath = write("text" + std::to_string(i), text);
        for (const Tool& tool : tools) {
            SCOPED_TRACE(std::string(tool.command) + " of " + std::to_string(contents[i].size()) + " bytes");
            // The tools print lower-case hex and the functions under test give upper case, so the
            // expected side is converted.
            const std::string expected = toUpperString(firstWordOf(std::string(tool.command) + " '" + path + "'"));
            // An empty word means that the tool did not run; the comparisons below would then say
            // nothing about the digests.
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(tool.file(path), expected);
            EXPECT_EQ(tool.data(dataOf(contents[i])), expected);
            // The function gets the full contents, zero bytes included, but is measured against
            // the file of the shortened text. For contents without a zero byte both files hold the
            // same bytes.
            EXPECT_EQ(tool.text(contents[i]),
                      toUpperString(firstWordOf(std::string(tool.command) + " '" + textPath + "'")));
        }
    }
}

namespace {

// A digest of lengths: it records every chunk it is given, and its value is
// the total byte count as four big-endian bytes.
std::vector<std::size_t> g_recordedChunks;
// Makes addRecording report failure after it has recorded the chunk. It is shared by the whole
// program, so a test that sets it must clear it again.
bool g_failRecordedAdd = false;

// Clearing the record here means that g_recordedChunks describes the latest digest started. The
// context owns the counter, and its deleter casts back to the allocated type because a void
// pointer cannot be deleted properly.
DigestFunctions::Context startRecording() {
    g_recordedChunks.clear();
    return DigestFunctions::Context(new std::uint32_t(0),
                                    [](void* total) { delete static_cast<std::uint32_t*>(total); });
}
// Ignores the bytes and adds up their count, so the final value proves how much was passed on and
// the record proves in which pieces.
bool addRecording(void* context, const void*, std::size_t length) {
    g_recordedChunks.push_back(length);
    *static_cast<std::uint32_t*>(context) += static_cast<std::uint32_t>(length);
    return !g_failRecordedAdd;
}
bool finishRecording(unsigned char* digest, void* context) {
    const std::uint32_t total = *static_cast<std::uint32_t*>(context);
    // The shifts are 24, 16, 8 and 0: a total of 2500, which is 0x9C4, is stored as 00 00 09 C4.
    for (int i = 0; i < 4; ++i) digest[i] = static_cast<unsigned char>(total >> (24 - 8 * i));
    return true;
}
// The 4 is the digest length in bytes and must match what finishRecording writes; it shows as
// eight hex digits.
const DigestFunctions kRecordingDigest = {&startRecording, &addRecording, &finishRecording, 4};
// Starting yields a null context. addRecording would dereference it, so fileDigest has to give up
// before passing on a chunk.
const DigestFunctions kNoStartDigest = {[] { return DigestFunctions::Context(nullptr, [](void*) {}); }, &addRecording,
                                        &finishRecording, 4};

}  // namespace

TEST_F(KXUtilityDigests, FilesAreReadInTheGivenChunks) {
    const std::string path = write("2500", std::string(2500, 'x'));
    EXPECT_EQ(fileDigest(path, kRecordingDigest, 1000), "000009C4");
    // The last chunk is the remainder, 2500 - 2 * 1000 = 500, and no chunk of length zero follows
    // it.
    EXPECT_EQ(g_recordedChunks, (std::vector<std::size_t>{1000, 1000, 500}));

    const std::string large = write("9000", std::string(9000, 'y'));
    EXPECT_EQ(fileDigest(large, kRecordingDigest, 0), "00002328");  // 0 means 4096
    // 9000 - 2 * 4096 = 808, and 9000 is 0x2328, so the value and the chunk list confirm each
    // other.
    EXPECT_EQ(g_recordedChunks, (std::vector<std::size_t>{4096, 4096, 808}));

    EXPECT_EQ(fileDigest(write("none", ""), kRecordingDigest, 16), "00000000");
    // The chunks of the 9000-byte file are gone because starting a digest clears the record, and
    // an empty file adds none.
    EXPECT_TRUE(g_recordedChunks.empty());
}

TEST_F(KXUtilityDigests, FailuresGiveNullopt) {
    EXPECT_EQ(fileMD5(m_folder.path() + "/missing"), std::nullopt);
    EXPECT_EQ(fileSHA1(m_folder.path()), std::nullopt);  // a folder: its read fails
    EXPECT_EQ(fileSHA512(""), std::nullopt);
    const std::string path = write("some", "bytes");
    EXPECT_EQ(fileDigest(path, kNoStartDigest, 0), std::nullopt);
    // The check that follows is an EXPECT, not an ASSERT, so even when it fails control reaches
    // the line that clears the flag for later tests.
    g_failRecordedAdd = true;
    EXPECT_EQ(fileDigest(path, kRecordingDigest, 0), std::nullopt);
    g_failRecordedAdd = false;
}

TEST(KXUtilityDigestTexts, TextDigestsStopAtTheFirstZeroByteAndDataDigestsDoNot) {
    EXPECT_EQ(stringMD5("ab\0cd"s), stringMD5("ab"));
    // The data keeps all five bytes, so its digest must differ from that of the first two.
    EXPECT_NE(dataMD5(dataOf("ab\0cd"s)), dataMD5(dataOf("ab")));
    EXPECT_EQ(stringSHA1("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
    // Compares the first 16 of the 128 hex digits.
    EXPECT_EQ(dataSHA512(dataOf("abc")).substr(0, 16), "DDAF35A193617ABA");
    // The length does not depend on the input: 16 bytes for MD5 here and 20 for SHA-1 below,
    // doubled as hex.
    EXPECT_EQ(stringMD5("张三").size(), 32u);
    EXPECT_EQ(dataSHA1(dataOf("x")).size(), 40u);
}

// ---- folders and disk space ----

class KXUtilityFolders : public ::testing::Test {
protected:
    std::string home() const { return m_home.root() + "/home"; }
    // Writes below the private config folder, not below ~/.config; it is the file consulted until
    // a test unsets XDG_CONFIG_HOME.
    void writeUserDirs(const std::string& content) {
        std::filesystem::create_directories(m_home.root() + "/config");
        writeWholeFile(m_home.root() + "/config/user-dirs.dirs", content);
    }
    TempHomeFolder m_home;
};

TEST_F(KXUtilityFolders, HomeTemporaryCachesAndLibraryFollowTheEnvironment) {
    EXPECT_EQ(homeFolder(), home());
    EXPECT_EQ(cachesFolder(), m_home.root() + "/cache");
    EXPECT_EQ(libraryFolder(), m_home.dataHome());

    m_home.setVariable("TMPDIR", "/var/tmp/kx");
    EXPECT_EQ(temporaryFolder(), "/var/tmp/kx");
    // An unset variable and an empty one must both lead to the default.
    for (const std::optional<std::string>& unset : {std::optional<std::string>(), std::optional<std::string>("")}) {
        m_home.setVariable("TMPDIR", unset);
        EXPECT_EQ(temporaryFolder(), "/tmp");
    }

    // Unset or relative base folders: the ones under home.
    for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>("rel")}) {
        m_home.setVariable("XDG_CACHE_HOME", value);
        m_home.setVariable("XDG_DATA_HOME", value);
        EXPECT_EQ(cachesFolder(), home() + "/.cache");
        EXPECT_EQ(libraryFolder(), home() + "/.local/share");
    }
}

TEST_F(KXUtilityFolders, DocumentsAndDownloadsDefaultToTheHomeFolder) {
    EXPECT_EQ(documentsFolder(), home() + "/Documents");
    EXPECT_EQ(downloadsFolder(), home() + "/Downloads");
    // The slash at the end of HOME must not turn up doubled in the joined path.
    m_home.setVariable("HOME", home() + "/");
    EXPECT_EQ(documentsFolder(), home() + "/Documents");
}

TEST_F(KXUtilityFolders, DocumentsAndDownloadsComeFromUserDirs) {
    writeUserDirs(
        "# This file is written by xdg-user-dirs-update\n"
        "XDG_DESKTOP_DIR=\"$HOME/Desktop\"\n"
        "XDG_DOWNLOAD_DIR=\"$HOME/Fichiers re\xC3\xA7us\"\n"
        "XDG_DOCUMENTS_DIR=\"/srv/docs/\"\n");
    // C3 A7 is one UTF-8 letter; it and the blank in the name must come through unchanged.
    EXPECT_EQ(downloadsFolder(), home() + "/Fichiers re\xC3\xA7us");
    EXPECT_EQ(documentsFolder(), "/srv/docs");

    // XDG_CONFIG_HOME unset: the file under ~/.config.
    m_home.setVariable("XDG_CONFIG_HOME", std::nullopt);
    // The file written above is no longer consulted and ~/.config has none yet, so the default
    // applies.
    EXPECT_EQ(documentsFolder(), home() + "/Documents");
    std::filesystem::create_directories(home() + "/.config");
    writeWholeFile(home() + "/.config/user-dirs.dirs", "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    // The same call gave the default a moment ago, so the answer must follow the file as it is now
    // and not an earlier result.
    EXPECT_EQ(documentsFolder(), home() + "/Dokumente");
}

TEST_F(KXUtilityFolders, UserDirsLinesAreReadAsXdgUserDirsWritesThem) {
    struct Case {
        std::string lines;
        std::string documents;  // under home unless it starts with '/'
    };
    // The rows fix these rules: a value needs both quotes; $HOME counts when a slash or the
    // closing quote follows, so $HOMEWORK sets nothing; a backslash before a quote is dropped; a
    // slash at the end is dropped unless the path is "/" itself.
    const std::vector<Case> cases = {
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs\"", "Docs"},
        {"  XDG_DOCUMENTS_DIR = \"$HOME/Docs\"", "Docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Docs/\"", "Docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/a/b\"", "a/b"},
        {"XDG_DOCUMENTS_DIR=\"$HOME\"", ""},
        {"XDG_DOCUMENTS_DIR=\"$HOME/\"", ""},
        {"XDG_DOCUMENTS_DIR=\"/abs/Docs/\"", "/abs/Docs"},
        {"XDG_DOCUMENTS_DIR=\"/\"", "/"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/My \\\"Quoted\\\" Docs\"", "My \"Quoted\" Docs"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\nXDG_DOCUMENTS_DIR=\"$HOME/B\"", "B"},  // the last one, as a shell sees it
        {"XDG_DOCUMENTS_DIR=\"$HOME/A\"\r", "A"},
        // Lines that set nothing: the default.
        {"XDG_DOCUMENTS_DIR=\"relative/Docs\"", "Documents"},
        {"XDG_DOCUMENTS_DIR=$HOME/Docs", "Documents"},
        {"#XDG_DOCUMENTS_DIR=\"$HOME/Commented\"", "Documents"},
        {"XDG_DOCUMENTS_DIRS=\"$HOME/Other\"", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOME/Unclosed", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"$HOMEWORK\"", "Documents"},
        {"XDG_DOCUMENTS_DIR=\"~/Docs\"", "Documents"},
        {"", "Documents"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        writeUserDirs(c.lines + "\n");
        // Three shapes: "/abs/Docs" is taken as it stands, an empty string means home itself, and
        // "a/b" becomes home + "/a/b".
        const std::string expected =
            c.documents.starts_with('/') ? c.documents : (c.documents.empty() ? home() : home() + "/" + c.documents);
        EXPECT_EQ(documentsFolder(), expected);
        // No row names the download folder, so a documents line must leave it at its default.
        EXPECT_EQ(downloadsFolder(), home() + "/Downloads");
    }
}

TEST_F(KXUtilityFolders, DiskSizesAreThoseOfTheHomeFileSystem) {
    struct statvfs st {};
    ASSERT_EQ(::statvfs(home().c_str(), &st), 0);
    // statvfs counts f_blocks in units of f_frsize: 1000 blocks of 4096 bytes make 4,096,000
    // bytes.
    EXPECT_EQ(diskTotalSize(), static_cast<std::int64_t>(st.f_blocks * st.f_frsize));
    EXPECT_GT(diskTotalSize(), 0);
    EXPECT_GE(diskFreeSize(), 0);
    // Other programs may write between two calls, so the free size is held to bounds and not to an
    // exact value.
    EXPECT_LE(diskFreeSize(), diskTotalSize());
    EXPECT_TRUE(diskTotalSizeNumber().isInteger());
    EXPECT_EQ(diskTotalSizeNumber().toInteger(), diskTotalSize());
    EXPECT_TRUE(diskFreeSizeNumber().isInteger());

    // A home that does not exist: no answer.
    m_home.setVariable("HOME", m_home.root() + "/missing");
    // The number forms can tell "no answer" from a size, while the plain functions below fall back
    // to 0.
    EXPECT_TRUE(diskTotalSizeNumber().isAbsent());
    EXPECT_TRUE(diskFreeSizeNumber().isAbsent());
    EXPECT_EQ(diskTotalSize(), 0);
    EXPECT_EQ(diskFreeSize(), 0);
}
