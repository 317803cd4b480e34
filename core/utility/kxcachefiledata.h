#pragma once
// Small file-system helpers and the layout of the core's cache folders:
//
//   <data folder>/KX/diagnosis
//   <data folder>/KX/<account folder>/   (holds the roster cache file)
//
// where the data folder is $XDG_DATA_HOME (when set to an absolute path) or
// ~/.local/share. Every operation is a stateless static member and may be
// called from any thread. Paths are UTF-8 byte strings; nullopt means "no
// path given" and is answered with false / nullopt / nothing.
#include <optional>
#include <string>
#include <system_error>
#include <vector>

class KXCacheFileData {
public:
    KXCacheFileData() = delete;

    using OptionalPath = std::optional<std::string>;

    // True when an item exists at the path (symbolic links followed). The
    // second form also stores, when isFolder is given, whether it is a folder;
    // it leaves *isFolder alone when nothing exists there.
    static bool fileExistsAtPath(const OptionalPath& path);
    static bool fileExistsAtPath(const OptionalPath& path, bool* isFolder);
    // True when an item (of any kind) exists there already; otherwise makes
    // the folder with every missing folder above it.
    static bool createDirectoryAtPath(const OptionalPath& path);
    // As createDirectoryAtPath, each folder it makes private to the user
    // (0700); folders already there keep their mode. On failure *error
    // (when given) says why.
    static bool createPrivateDirectoryAtPath(const OptionalPath& path, std::error_code* error = nullptr);
    // True when nothing exists there; otherwise removes the item (a folder
    // with its contents) and says whether that worked.
    static bool removeDirectoryAtPath(const OptionalPath& path);
    // Removes the item at a non-empty path; failures are ignored.
    static void clearCachesWithFilePath(const OptionalPath& path);
    // The item's size in decimal megabytes (a folder: its own entry); 0 when
    // nothing exists there.
    static double sizeWithFilePath(const OptionalPath& path);

    // A new random UUID, 8-4-4-4-12 lower-case hexadecimal digits.
    static std::string currentUUIDString();
    // Now as seconds since 1970 with six decimals, the point removed.
    static std::string currentDateValueString();
    // Now in local time as 14 digits: YYYYMMDDhhmmss.
    static std::string currentDateTimeString();

    // "KX".
    static std::string bundleName();
    // The data folder that holds the bundle folder (not created here).
    static std::string dataBasePath();
    // <data folder>/KX/diagnosis, made when missing.
    static std::string diagnosisBasePath();
    static std::string getDiagnosisRootFilePath() { return diagnosisBasePath(); }
    // Full paths of the non-folder items directly in the folder whose
    // extension is exactly "json" or "log", in listing order; empty when the
    // folder cannot be read.
    static std::vector<std::string> getAllHistoryLogInDir(const OptionalPath& folder);

    // A name as one folder name inside the bundle folder: "/" and NUL become
    // "_"; an empty name, "." and ".." give nullopt. Touches no disk.
    static OptionalPath bundleFolderName(const std::string& folderName);
    // <data folder>/KX/<folderName>, made when missing. The name is used as
    // one path component: "/" and NUL become "_"; an empty name, "." and
    // ".." give nullopt, so no name reaches outside the bundle folder.
    static OptionalPath rosterCachedBasePath(const std::string& folderName);
    // The account folder of an account name: nullopt for no name or one of
    // fewer than two characters; otherwise ":" (and "/", NUL) become "_" and
    // a leading "." becomes "_", then rosterCachedBasePath of that.
    static OptionalPath getRosterCachedRootFilePath(const OptionalPath& accountName);
    // The folder name of an account name as above, without touching the disk.
    static OptionalPath rosterFolderName(const OptionalPath& accountName);
};
