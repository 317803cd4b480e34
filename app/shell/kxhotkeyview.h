#pragma once
// The window side of KXHotKeyViewController: the hot-key page with its three
// rows (label and shortcut recorder) and the download-folder chooser.
// Implemented by KXHotKeyViewWidget; tests use a fake. Texts are UTF-8.
#include <functional>
#include <optional>
#include <string>

#include "platform/value.h"

enum class KXHotKeyRecorder { Snip, ShowMain, ShowNextMsg };

class KXHotKeyView {
public:
    using FolderChosen = std::function<void(const std::optional<std::string>& folder)>;

    virtual ~KXHotKeyView() = default;

    virtual void setRowTitles(const std::string& showMain, const std::string& snip, const std::string& showNextMsg,
                              const std::string& downloadPath) = 0;
    // Shows the value in the recorder. The recorder does not report a value
    // given this way: the controller handles it itself.
    virtual void setRecorderValue(KXHotKeyRecorder recorder, const platform::Value& value) = 0;
    // The chooser's two items: the current folder and "other...".
    virtual void setDownloadFolderTitles(const std::string& currentPath, const std::string& otherPath) = 0;
    // The current folder's item checked and selected, "other..." not.
    virtual void selectCurrentDownloadFolder() = 0;
    // A folder chooser starting in `startFolder`, one folder, no files,
    // without blocking the caller; `done` gets the folder, or nullopt when
    // the user cancelled.
    virtual void chooseFolder(const std::string& startFolder, FolderChosen done) = 0;
};
