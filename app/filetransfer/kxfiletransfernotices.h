#pragma once
// The notices of the file-transfer room (platform/notice.h): the transfer
// window tells the rest of the application how each listed transfer ended,
// one notice for each way and outcome, and is told to stop them all, under
// the names the rest of the system knows them by.
#include <memory>
#include <string>
#include <string_view>

#include "platform/object.h"

class KXFileTransfer;

// What every end carries: the transfer, and for a failed download the reason
// its row shows (empty otherwise).
struct KXTransferEnded {
    std::shared_ptr<KXFileTransfer> transfer;
    std::string reason;
};

struct KXUploadFinished : KXTransferEnded {
    static constexpr std::string_view kName = "uploadFinishedNotification";
};
struct KXUploadCancelled : KXTransferEnded {
    static constexpr std::string_view kName = "uploadCancelNotification";
};
struct KXUploadFailed : KXTransferEnded {
    static constexpr std::string_view kName = "uploadErrorNotification";
};
struct KXUploadFileMissing : KXTransferEnded {
    static constexpr std::string_view kName = "uploadErrorFileNotExistNotification";
};
struct KXDownloadFinished : KXTransferEnded {
    static constexpr std::string_view kName = "downloadFinishedNotification";
};
struct KXDownloadCancelled : KXTransferEnded {
    static constexpr std::string_view kName = "downloadCancelNotification";
};
struct KXDownloadFailed : KXTransferEnded {
    static constexpr std::string_view kName = "downloadErrorNotification";
};

// An upload was said to have failed, with whatever object the one who said
// so gave (KXFileTransferOfflineSession::handleUploadfileFailed). Nothing in
// the client posts or observes it.
struct KXUploadfileFailed {
    static constexpr std::string_view kName = "UploadfileFailed";
    platform::ObjectRef object;
};

// Every running transfer is to be cancelled: on going offline, or (`quitting`)
// before the application quits, when KXAllTransfersStopped follows.
struct KXCancelAllFileTransfers {
    static constexpr std::string_view kName = "cancelAllFileTransfer";
    bool quitting = false;
};

// The transfers were told to stop for the quit, and their time to stop is up.
struct KXAllTransfersStopped {
    static constexpr std::string_view kName = "stopAllTransferFinished";
};
