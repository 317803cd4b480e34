#pragma once
// File-system helpers for the user's private files: the home folder,
// private folders and whole-file writes that never leave a part behind.
// Stateless; any thread.
#include <string>
#include <system_error>

namespace platform {

// $HOME, else the home folder of the password database, else "/".
std::string homeFolder();

// Makes the folder and every missing folder above it, each with mode 0700;
// folders already there keep their mode. False, with *error (when given)
// saying why, when the folder cannot be made or a non-folder has its name.
bool makePrivateFolder(const std::string& folder, std::error_code* error = nullptr);

// Writes the bytes through a temporary file in the same folder (mode 0600),
// synced and renamed over the path, then syncs the folder: a reader sees the
// whole old file or the whole new one, and a failed write leaves the old one.
bool writeFileAtomically(const std::string& path, const std::string& bytes);

}  // namespace platform
