#pragma once
// A private folder per test: made with mkdtemp under $TMPDIR (default /tmp),
// with HOME and the XDG folder variables pointed into it for the test's
// length and restored afterwards. The folder is removed at teardown unless
// KEEP_TEST_TMP is set.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class TempHomeFolder {
public:
    TempHomeFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/kxcache-test.XXXXXX";
        if (!mkdtemp(pattern.data())) {
            ADD_FAILURE() << "mkdtemp failed for " << pattern;
            return;
        }
        m_root = pattern;
        for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
            const char* old = std::getenv(name);
            m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        }
        ::setenv("HOME", (m_root + "/home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (m_root + "/data").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (m_root + "/config").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (m_root + "/cache").c_str(), 1);
        std::filesystem::create_directories(m_root + "/home");
    }
    ~TempHomeFolder() {
        for (const auto& [name, value] : m_saved) {
            if (value)
                ::setenv(name.c_str(), value->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
        if (m_root.empty() || std::getenv("KEEP_TEST_TMP")) return;
        std::error_code error;
        // Tests may leave folders without write permission behind.
        for (auto it = std::filesystem::recursive_directory_iterator(m_root, error);
             !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
            if (it->is_directory(error))
                std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, error);
        }
        std::filesystem::remove_all(m_root, error);
    }
    TempHomeFolder(const TempHomeFolder&) = delete;
    TempHomeFolder& operator=(const TempHomeFolder&) = delete;

    const std::string& root() const { return m_root; }
    std::string dataHome() const { return m_root + "/data"; }
    std::string bundleFolder() const { return dataHome() + "/KX"; }

private:
    std::string m_root;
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
