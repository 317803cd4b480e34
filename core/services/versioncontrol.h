#pragma once
// The update check's reading of the fetched update file. For now only the
// cut of the reply; what the update file says is read by a handler that the
// update check (and tests) install.
#include <functional>
#include <string>

class VersionControl {
public:
    // Receives the update file's text (the reply up to its first blank line).
    using UpdateFileHandler = std::function<void(const std::string& updateFile)>;

    VersionControl() = delete;

    // Takes a whole fetched reply and hands the part before its first blank
    // line ("\r\n\r\n", else "\n\n"; the whole text when it has none) to the
    // handler. Runs on the picture worker's thread.
    static void splitHttpReply(const std::string& text);

    // Replaces the handler; an empty one drops update files.
    static void setUpdateFileHandler(UpdateFileHandler handler);
};
