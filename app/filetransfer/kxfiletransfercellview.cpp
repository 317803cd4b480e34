#include "app/filetransfer/kxfiletransfercellview.h"

#include <cmath>
#include <filesystem>

#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransferrecord.h"

KXFileTransferCellView::Content KXFileTransferCellView::setContent(const platform::Value& row, bool retryOffered) {
    Content content;
    const std::int64_t type = KXFileTransferRecord::type(row);
    // Shown as stored, so that its extension is the one that opens.
    const std::string name = kxVisibleBidi(KXFileTransferRecord::name(row));
    const bool upload = KXFileTransferRecord::way(row);
    const auto status = static_cast<std::int32_t>(KXFileTransferRecord::status(row));
    const std::uint64_t size = KXFileTransferRecord::size(row);
    const std::uint64_t completed = KXFileTransferRecord::completed(row);
    content.progress = static_cast<double>(completed) / static_cast<double>(size);

    if (type == 0) {
        std::string extension = std::filesystem::path(name).extension().string();
        if (!extension.empty()) extension.erase(0, 1);
        content.iconExtension = extension.empty() ? "zip" : extension;
    } else if (type == 3) {
        content.icon = Icon::Folder;
    }

    const std::string peer = kxVisibleBidi(KXFileTransferRecord::userName(row).value_or(""));
    content.directionText = KXFormat::format(kxText(upload ? "to:%@" : "from:%@"), {peer});
    content.actionImage = upload ? "upload" : "download";

    switch (status) {
    case 0:
        content.statusText = kxText(upload ? "upload ready" : "download ready");
        content.finderImage = upload ? "finder" : "cancel";
        break;
    case 1:
        content.statusText = kxText(upload ? "upload progress" : "download progress");
        if (!upload) content.finderVisible = false;
        break;
    case 2:
        content.statusText = kxText(upload ? "upload finished" : "download finished");
        content.speedVisible = false;
        break;
    case 3:
        content.statusText = kxText(upload ? "upload cancel" : "download cancel");
        if (!upload) content.finderVisible = false;
        content.speedVisible = false;
        break;
    case 5:
        content.statusText = kxText(upload ? "upload failed, please try again" : "download failed, please try again");
        if (!upload) {
            content.finderVisible = false;
            // With its reason below, a short status fits the narrow window.
            content.reasonText = KXFileTransferRecord::reasonText(row);
            if (!content.reasonText.empty()) content.statusText = kxText("download failed");
        }
        content.speedVisible = false;
        break;
    case 6:
        content.statusText = KXFormat::format(kxText("file upload %@ error file not exist"), {name});
        content.speedVisible = false;
        break;
    default: break;
    }

    content.nameText = name;
    content.sizeText = KXFileTransferRecord::NSStringFromFileSize(completed) + " / " +
                       KXFileTransferRecord::NSStringFromFileSize(size);
    if (status == 1) content.speedText = KXFileTransferRecord::speed(row).value_or("0 KB/s");

    if (status == 5 && !upload) {
        // The button goes on with the download (also one whose bytes all
        // came); where the speed was, why it stopped.
        content.actionImage = "retry";
        content.actionVisible = retryOffered;
        content.speedVisible = false;
        content.progressVisible = true;
    } else if (KXFileTransferRecord::isFinal(status) && status != 2 && status != 3) {
        // Failed (an upload), its file gone before the start, or a status
        // the window never gives: the transfer ended, and the window starts
        // or cancels nothing of it, so no action button; the bar and
        // "moved / size" say how far it came.
        content.actionVisible = false;
        content.speedVisible = false;
        content.progressVisible = true;
    } else if (content.progress != 1.0 && status != 2 && status != 3) {
        if (completed > 0) content.actionImage = "cancel";
        content.actionVisible = true;
        content.speedVisible = true;
        content.progressVisible = true;
    } else {
        content.actionVisible = false;
        content.progressVisible = false;
        // A cancelled transfer stopped short: its row keeps "moved / size",
        // or the bytes moved would read as the file's size.
        if (status != 3) content.sizeText = KXFileTransferRecord::NSStringFromFileSize(completed);
    }
    return content;
}

double KXFileTransferCellView::progressFill(double progress) {
    if (std::isnan(progress) || progress <= 0) return 0;
    if (progress >= 1) return 1;
    return progress;
}
