#pragma once
// Where the pictures of chat messages live and how they are read. A picture
// id (a UUID text from a message body) names a file "<id>.<type>" in the
// signed-in user's per-account folder. Ids come from peers, so an id that is
// not a plain file name (empty, holding "/" or NUL, or starting with ".") is
// never turned into a path: every lookup answers none for it and the chat
// log shows it as text.
//
// Main thread. The lookups only test for files; decoding reads one file
// within QImageReader's allocation limit.
#include <QByteArray>
#include <QImage>
#include <QSize>
#include <QString>

#include <optional>

class KXChatImageHelper {
public:
    // True when `uuid` may name a file in the per-account folder.
    static bool isPlainPictureId(const QString& uuid);

    // The per-account folder with a trailing "/", or empty before login.
    // Tests set a folder of their own (an empty text goes back to the
    // service centre's).
    static QString accountFolder();
    static void setAccountFolder(const QString& folder);

    // The full path of the picture file of `uuid`: "<id>.<type>" when
    // `type` is given and exists, else the first existing "<id>.<format>"
    // over QImageReader's supported formats in its order; none otherwise.
    static std::optional<QString> getLocalChatImageFilePathWithUUID(const QString& uuid,
                                                                    const std::optional<QString>& type);
    // The picture of `uuid` from "<id>.png", ".jpg", ".bmp" or ".gif" (the
    // first that exists), decoded; null when none exists or decodes.
    static QImage getLocalChatImageWithUUID(const QString& uuid);
    // Queues a download of the picture into the per-account folder through
    // the core's picture worker; the result arrives as
    // "chatImageDidDownload". Ids that are not plain file names and empty
    // texts queue nothing.
    void getServiceChatImageFileWithUUID(const QString& uuid, const QString& picServer, const QString& sendJID,
                                         const QString& toJID);

    // The picture in `path`, decoded within QImageReader's allocation limit;
    // null when the file is missing, too large or not a picture.
    static QImage decodeImage(const QString& path);

    // The size the picture in `path` shows at, from its header: the
    // placeholder's size when the file is missing, not a picture, or above
    // the allocation limit (it then shows the placeholder).
    static QSize shownImageSize(const QString& path);

    // The placeholder shown while a picture is missing: the bytes of
    // "sendingBmp.gif" and the decoded picture.
    static QByteArray placeholderGifBytes();
    static QImage placeholderImage();
};
