#pragma once
// Private folders for tests and benchmarks; nothing they write may land in the
// source tree or in the user's real folders.
//
// TempFolder makes a folder with mkdtemp under $TMPDIR (/tmp when unset or
// empty), named "<stem>-XXXXXX", and removes it with all it holds when it
// goes. With KEEP_TEST_TMP set to anything but "" or "0" the folder stays and
// its path is printed on stderr. Folders a test left without write or search
// permission are opened up before the removal, so it does not stop at them.
// It leaves the environment alone: a fixture that lives for the whole program
// (the real servers) takes one and hands the path to its children itself.
//
// TempHomeFolder is a TempFolder that also points HOME, XDG_DATA_HOME,
// XDG_CONFIG_HOME and XDG_CACHE_HOME into itself (home/, data/, config/,
// cache/; only home/ is made) and puts back what they were, or unsets them,
// when it goes. setVariable() changes further variables under the same
// promise. One at a time per program, or nested: the variables belong to the
// whole process.
//
// Both throw std::system_error when the folder cannot be made, so nothing goes
// on with the real home folder; in a fixture that fails the test before its
// body runs. No GoogleTest here: benchmarks include this header alone.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

class TempFolder {
public:
    explicit TempFolder(const std::string& stem = "kx-test") {
        std::string pattern = base() + "/" + stem + "-XXXXXX";
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "cannot make a folder from " + pattern);
        m_path = pattern;
    }
    ~TempFolder() {
        if (keepRequested()) {
            std::cerr << "[temp] kept " << m_path << '\n';
            return;
        }
        remove(m_path);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& path() const { return m_path; }

    // Where new folders go: $TMPDIR, or /tmp.
    static std::string base() {
        const char* tmp = std::getenv("TMPDIR");
        return tmp && *tmp ? tmp : "/tmp";
    }
    // Whether the user asked to keep temporary files (KEEP_TEST_TMP).
    static bool keepRequested() {
        const char* keep = std::getenv("KEEP_TEST_TMP");
        return keep && *keep && std::string(keep) != "0";
    }
    // Removes a tree, whatever permissions a test left on its folders.
    static void remove(const std::string& path) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        auto openUp = [&](const fs::path& folder) {
            fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        };
        // Only real folders: the target of a symbolic link is not ours to change.
        if (fs::symlink_status(path, ignored).type() == fs::file_type::directory) {
            openUp(path);
            std::error_code error;
            // A folder is opened up before the iterator enters it.
            for (auto it = fs::recursive_directory_iterator(path, error);
                 !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
                if (it->symlink_status(ignored).type() == fs::file_type::directory) openUp(it->path());
            }
        }
        fs::remove_all(path, ignored);
    }

private:
    std::string m_path;
};

class TempHomeFolder {
public:
    explicit TempHomeFolder(const std::string& stem = "kx-home") : m_folder(stem) {
        std::filesystem::create_directories(root() + "/home");
        setVariable("HOME", root() + "/home");
        setVariable("XDG_DATA_HOME", dataHome());
        setVariable("XDG_CONFIG_HOME", root() + "/config");
        setVariable("XDG_CACHE_HOME", root() + "/cache");
    }
    ~TempHomeFolder() {
        // In reverse, so a variable set twice ends with its first saved value.
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
            if (it->second)
                ::setenv(it->first.c_str(), it->second->c_str(), 1);
            else
                ::unsetenv(it->first.c_str());
        }
    }
    TempHomeFolder(const TempHomeFolder&) = delete;
    TempHomeFolder& operator=(const TempHomeFolder&) = delete;

    const std::string& root() const { return m_folder.path(); }
    std::string dataHome() const { return root() + "/data"; }
    // The application's folder under the data folder.
    std::string bundleFolder() const { return dataHome() + "/KX"; }

    // Sets (or, with no value, unsets) a variable until the folder goes.
    void setVariable(const std::string& name, const std::optional<std::string>& value) {
        const char* old = std::getenv(name.c_str());
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        if (value)
            ::setenv(name.c_str(), value->c_str(), 1);
        else
            ::unsetenv(name.c_str());
    }

private:
    TempFolder m_folder;
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void writeWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}
