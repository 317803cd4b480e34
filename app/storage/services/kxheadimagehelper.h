#pragma once
// Head images of people and icons of web applications, as files of the
// global cache folder: the id followed by the kind's suffix. The core's
// picture worker writes these files; this helper reads them and asks the
// worker for a newer copy.
//
// Ids come from the network, so an id that the worker's file-name rule
// refuses (CurlProxy::isSafeFileName: empty, "/", NUL, a leading ".") has no
// file and is never requested: no path leaves the cache folder.
//
// A file is a colleague's upload: it is decoded within a head picture's
// bounds (kximagedecoder.h), and never on the main thread. There a lookup
// answers from a bounded memo of decoded images, each kept while its file is
// unchanged (same inode, size and time; the worker renames every new file
// into place); a file not decoded yet is decoded on threads of the
// helper's own, and the lookup answers the image of the file it replaced, if
// any, or none (the views show their stand-in). A decode that takes long (a
// large picture, a JPEG of many scans) runs on a thread of its own, one at a
// time, so it holds no other picture back. Once decoded,
// the notice of the picture's kind is posted on the main thread
// (KXHeadPicDidDownload for kind 1, KXBigHeadPicDidDownload for 0,
// KXAppIconDidDownload for 2, KXAppBigIconDidDownload for 3), as when a new
// file arrives, and the views ask again. A picture refused (beyond the
// bounds, or not a picture) is remembered as such while its file stays:
// never decoded again, shown as the stand-in.
//
// Any thread; on another thread than the main one a lookup decodes on the
// calling thread. QImage needs no display and no application object here.
#include <QImage>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

class KXHeadImageHelper {
public:
    KXHeadImageHelper() = delete;

    // 0 big head image (".big.png", 140x140), 1 small head image
    // (".small.png", 48x48), 2 small application icon (".small.app.png",
    // 40x40), 3 big application icon (".big.app.png", 140x140). Other kinds
    // have no file.
    static constexpr int kKindCount = 4;

    // The image of the id's file of that kind, or a null image (no file, a
    // file that does not load or is refused, a zero-sized image, or, on the
    // main thread, one not decoded yet). Every call with a usable id and
    // kind also asks the worker for the file, found or not: the worker folds
    // repeated requests and downloads only a newer copy.
    static QImage getLocalHeadImageWithJID(const std::string& id, int type);
    // getLocalHeadImageWithJID for each id, in order.
    static std::vector<QImage> getLocalHeadImagesWithJIDs(const std::vector<std::string>& ids, int type);
    // Queues the download of the id's file of that kind at the kind's size.
    // The id is taken as the file is named (see normalizedId).
    static void getServerHeadImageWithJID(const std::string& id, int type);

    // The id as files are named after it: an id without "#" is an account
    // name and becomes its JID; one with "#", or one ending in "@" and the
    // service domain, is a JID already.
    static std::string normalizedId(const std::string& id);
    // The file of an id (normalised here) and kind; nothing for an empty id,
    // a kind without files or an id the file-name rule refuses.
    static std::optional<std::string> localHeadImagePath(const std::string& id, int type);

    // Waits until the decodes asked for before the call are done (their
    // notices are then on their way to the main thread); false when `limit`
    // passed first. Tests.
    static bool waitForDecodes(std::chrono::milliseconds limit);
};
