#include "core/utility/kxfileutility.h"

#include "core/utility/kxcachefiledata.h"

bool KXFileUtility::fileExistsAtPath(const OptionalPath& path) { return KXCacheFileData::fileExistsAtPath(path); }

bool KXFileUtility::fileExistsAtPath(const OptionalPath& path, bool* isFolder) {
    return KXCacheFileData::fileExistsAtPath(path, isFolder);
}

bool KXFileUtility::createDirectoryAtPath(const OptionalPath& path) {
    return KXCacheFileData::createDirectoryAtPath(path);
}

bool KXFileUtility::removeDirectoryAtPath(const OptionalPath& path) {
    // Nothing exists at an empty path, so there is nothing to remove; the
    // cache helper answers false for it.
    if (path && path->empty()) return true;
    return KXCacheFileData::removeDirectoryAtPath(path);
}
