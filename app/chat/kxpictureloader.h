#pragma once
// Chat pictures read within bounds. A chat picture is a file a colleague
// sent: its header is read before anything is decoded (kxpictureheader.h),
// and a picture beyond the bounds below is never decoded at all; the log
// shows a placeholder that says it is too large (or, for one its decoder
// refuses after its header said yes, that it could not be read), and a
// double click still hands the file to the desktop. Only the types a chat
// picture arrives as are decoded (PNG, JPEG, GIF, BMP, ICO, told by their
// bytes).
//
// The bounds, from what people send: a phone's panorama is a JPEG of up to
// some 70 megapixels (16,000 x 4,000), a screenshot of an 8K screen 33
// megapixels, a long scrolled screenshot 1,080 x 30,000. They hold what a
// decoder keeps, not only pixels (kxPictureDecodeBytes): PNG, GIF, BMP and
// ICO decode whole before they are scaled, 4 bytes a pixel, and a PNG that
// Qt's reader reads whole (interlaced, 16 bits a sample, grey, a palette)
// is copied to be scaled besides (kxpictureheader.h); JPEG decodes
// scaled (an eighth of each side at most), unless it comes in several scans
// (progressive): its decoder then keeps every coefficient of the whole
// picture, 2 bytes a pixel and component (720 MB for 120 colour megapixels)
// whatever the size shown, and goes through the picture again at each
// scan: one of more scans than a real picture has is never decoded
// (kxJpegScansBeyondBound).
//
// Decoding runs off the main thread (KXPictureDecoder) and answers on the
// main thread, in two lanes: pictures that decode quickly on two threads, and
// the large ones (many pixels to read, much memory held) one at a time on a
// thread of their own, so a large picture never holds the others back and at
// most one holds a large amount of memory. Decodes give up when the process
// ends (kxStopImageDecoding): its end never waits for one.
#include <QHash>
#include <QImage>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "app/storage/services/kxpictureheader.h"

class QThreadPool;

namespace KXPictureBounds {
// A file larger than this is not decoded.
inline constexpr qint64 kMaxBytes = qint64(48) << 20;
// The most pixels a picture decoded whole may have (160 MB decoded).
inline constexpr qint64 kMaxPixels = 40'000'000;
// The most pixels of a JPEG, which decodes scaled down but reads them all.
inline constexpr qint64 kMaxJpegPixels = 120'000'000;
// A decode beyond either goes to the lane of large pictures.
inline constexpr qint64 kQuickDecodeBytes = qint64(32) << 20;
inline constexpr qint64 kQuickPixels = 16'000'000;
// So does a JPEG whose scans go through more blocks than this (a camera's
// progressive photo of 12 megapixels goes through some twenty components'
// scans of 190,000 blocks).
inline constexpr std::uint64_t kQuickScanBlocks = 4'000'000;
// The most bytes read to find a header (a JPEG's metadata comes first).
inline constexpr qint64 kMaxHeaderBytes = qint64(1) << 20;
// Qt's image allocation limit, in megabytes: a picture decoded whole within
// kMaxPixels fits, anything larger is refused by Qt's decoders themselves.
inline constexpr int kAllocationLimitMB = 160;
// The most memory a decoder may hold for one picture, the same: a picture
// decoded whole within kMaxPixels with its copy at the size shown, or a JPEG
// of several scans of some 27 colour megapixels.
inline constexpr qint64 kMaxDecodeBytes = qint64(kAllocationLimitMB) << 20;
}  // namespace KXPictureBounds

struct KXPictureInfo {
    enum class State {
        Ok,           // within the bounds: decodes
        TooLarge,     // beyond them: never decoded
        NotAPicture,  // none of the chat's picture types, or a broken header
        Missing,      // no such file
        Unreadable    // its header said yes, its decoder refused it (damaged)
    };
    State state = State::Missing;
    KXPictureFormat format = KXPictureFormat::None;
    // The picture's size as shown (turned by a JPEG's orientation); valid
    // for Ok, and for TooLarge when the header told it.
    QSize size;
    bool transposed = false;
    // The header as read (Ok for Ok and for TooLarge when it told the size).
    KXPictureHeader header;
    // For a JPEG whose decoder keeps its coefficients (Ok): the blocks its
    // scans go through, all together.
    std::uint64_t scanBlocks = 0;
    // Its decoder refused it after its header said yes (TooLarge or
    // Unreadable): a log that laid it out at its own size lays it out again.
    bool refusedByDecoder = false;
};

// The bytes decoding the picture of `info` at `pixels` (as shown; its own
// size when not valid) holds at its peak (kxPictureDecodeBytes).
qint64 kxPictureDecodeBytes(const KXPictureInfo& info, QSize pixels);

// The header of the file at `path`, reading at most kMaxHeaderBytes of it,
// and for a JPEG whose decoder keeps its coefficients its scans (the whole
// file, a few milliseconds for a few megabytes). Any thread.
KXPictureInfo kxInspectPictureFile(const QString& path);
// The same, remembered per file while its size and modification time stay.
// Main thread only.
KXPictureInfo kxPictureInfo(const QString& path);
// The decoder refused the picture in `path` (`state`, TooLarge or
// Unreadable): from now on kxPictureInfo answers so for it, while the file
// stays as it is. Main thread only.
void kxRememberPictureRefused(const QString& path, KXPictureInfo::State state);

// The picture in `path` decoded at `pixels` (its own size when `pixels` is
// not valid or larger), within the bounds; null when the file is beyond
// them, no picture, or broken. With `refused`, why the decoder refused a
// picture whose header said yes: TooLarge when it would have held more than
// Qt's allocation limit, Unreadable otherwise (a damaged picture); Ok when it
// did not refuse it. Any thread, though never the main thread in kx for a
// received picture: decoding within the bounds still takes seconds for the
// largest.
QImage kxDecodePictureFile(const QString& path, QSize pixels, KXPictureInfo::State* refused = nullptr);

// Sets Qt's image allocation limit (kAllocationLimitMB); kx does at start-up.
void kxSetPictureAllocationLimit();

// Decodes pictures off the main thread and answers on the main thread: a
// decode that reads more than kQuickPixels or holds more than
// kQuickDecodeBytes on the lane of large pictures (one thread), the others
// on the quick lane (two threads). Main thread only (its answers too).
class KXPictureDecoder : public QObject {
    Q_OBJECT
public:
    using Answer = std::function<void(const QImage& image)>;

    // The process's decoder (never destroyed: a decode under way does not
    // hold up the end of the process).
    static KXPictureDecoder& shared();

    KXPictureDecoder();
    ~KXPictureDecoder() override;

    // Asks for `path` decoded at `pixels` (kxDecodePictureFile); `answer`
    // runs on the main thread with the picture (null when it does not
    // decode), unless `context` is gone by then. A picture its decoder
    // refused is remembered as such (kxRememberPictureRefused) before the
    // answers. Asking again for the same
    // picture and size while it is on its way waits for the same decode; a
    // request of the same context for another size of the same file
    // replaces its earlier one (a log resized twice wants the last size).
    void decode(const QString& path, QSize pixels, QObject* context, Answer answer);

    // Requests waiting or being decoded.
    int pendingCount() const { return int(m_waiting.size()); }
    // Runs the main thread's events until no request is left or `ms` have
    // passed (tests); true when none is left.
    bool waitForIdle(int ms);

protected:
    bool event(QEvent* event) override;

private:
    struct Waiter {
        QPointer<QObject> context;
        Answer answer;
    };
    struct Request {
        std::shared_ptr<std::atomic<bool>> cancelled;
        std::vector<Waiter> waiters;
    };
    // A decode's answer on its way from the pool's thread to the main one.
    struct Done {
        QString key;
        QString path;
        QSize pixels;
        QImage image;
        bool skipped = false;
        KXPictureInfo::State refused = KXPictureInfo::State::Ok;
    };
    void finish(const Done& done);

    std::unique_ptr<QThreadPool> m_quickLane;
    std::unique_ptr<QThreadPool> m_largeLane;
    // Handed over under a lock of our own: the pool's thread fills it, an
    // event drains it on the main thread.
    std::mutex m_doneMutex;
    std::vector<Done> m_done;
    bool m_wakePending = false;
    QHash<QString, Request> m_waiting;                  // by path and size
    QHash<QPair<QObject*, QString>, QString> m_latest;  // by context and path: the size it waits for
};
