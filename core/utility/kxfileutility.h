#pragma once
// The file utility, on the cache helpers' file operations
// (KXCacheFileData): each class method answers with a boolean only, and a
// missing path (nullopt) gives false. Nothing exists at an empty path.
// Stateless; any thread.
#include <optional>
#include <string>

class KXFileUtility {
public:
    KXFileUtility() = delete;

    using OptionalPath = std::optional<std::string>;

    // Whether a file or folder exists there (symbolic links followed).
    static bool fileExistsAtPath(const OptionalPath& path);
    // The same; when something exists and isFolder is given, *isFolder says
    // whether it is a folder (left untouched otherwise).
    static bool fileExistsAtPath(const OptionalPath& path, bool* isFolder);
    // True when something (of any kind) exists there already; otherwise makes
    // the folder with every missing folder above it and says whether that worked.
    static bool createDirectoryAtPath(const OptionalPath& path);
    // True when nothing exists there; otherwise removes the file or folder
    // with its contents and says whether that worked.
    static bool removeDirectoryAtPath(const OptionalPath& path);
};
