#include "core/services/versioncontrol.h"

#include <mutex>

namespace {

std::mutex g_updateFileHandlerMutex;
VersionControl::UpdateFileHandler g_updateFileHandler;

}  // namespace

void VersionControl::splitHttpReply(const std::string& text) {
    std::size_t end = text.find("\r\n\r\n");
    if (end == std::string::npos) end = text.find("\n\n");
    UpdateFileHandler handler;
    {
        std::lock_guard<std::mutex> lock(g_updateFileHandlerMutex);
        handler = g_updateFileHandler;
    }
    // Called outside the lock: a handler may replace itself.
    if (handler) handler(text.substr(0, end));
}

void VersionControl::setUpdateFileHandler(UpdateFileHandler handler) {
    std::lock_guard<std::mutex> lock(g_updateFileHandlerMutex);
    g_updateFileHandler = std::move(handler);
}
