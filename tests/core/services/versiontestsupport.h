#pragma once
// The update check's events as the tests read them: every version event as
// one line, "none" or "need:<url>:<force 0/1>", in the order delivered.
#include <algorithm>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/bridge/delegateprotocols.h"

namespace versiontest {

class VersionEvents final : public RVVersionControlProtocol {
public:
    using Reports = std::vector<std::string>;

    std::size_t size() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_lines.size();
    }
    bool has(const std::string& line) const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }
    Reports take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_lines, {});
    }
    void OnNoNeedUpdate() override { add("none"); }
    void OnNeedUpdate(const OptionalText& url, bool force) override {
        add("need:" + url.value_or("nil") + ":" + (force ? "1" : "0"));
    }

private:
    void add(std::string line) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_lines.push_back(std::move(line));
    }
    mutable std::mutex m_mutex;
    Reports m_lines;
};

}  // namespace versiontest
