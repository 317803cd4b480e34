// Transfer rows, size texts, and what a line of the transfer window shows
// for each status in each direction.
#include <cmath>

#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransfercellview.h"
#include "app/filetransfer/kxfiletransferrecord.h"
#include "app/filetransfer/kxtransferengine.h"
#include "app/storage/services/kxfiletransfer.h"

namespace {

std::string kxRecordTestSize(const std::string& number, const char* unit) { return number + " " + kxText(unit); }

TEST(KXFileTransferRecordTest, SizeTextsInSinglePrecisionByTheNextLowerUnit) {
    const std::pair<std::uint64_t, std::string> cases[] = {
        {0, kxRecordTestSize("0", "file_b")},
        {1023, kxRecordTestSize("1023", "file_b")},
        {1024, kxRecordTestSize("1", "file_kb")},
        {1536, kxRecordTestSize("1.50", "file_kb")},
        {1048576, kxRecordTestSize("1", "file_mb")},
        {1048577, kxRecordTestSize("1", "file_mb")},
        {1048576 + 1024, kxRecordTestSize("1.00", "file_mb")},
        {1073741824, kxRecordTestSize("1", "file_gb")},
        {1073741824ULL + 1024, kxRecordTestSize("1", "file_gb")},
        {1610612736, kxRecordTestSize("1.50", "file_gb")},
        {5 * 1073741824ULL + 300 * 1048576ULL, kxRecordTestSize("5.29", "file_gb")},
        // Beyond 2^24 bytes the float loses the low bytes: 16 MiB and 1 KiB.
        {16777216 + 1024, kxRecordTestSize("16.00", "file_mb")},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(KXFileTransferRecord::NSStringFromFileSize(bytes), text) << bytes;
}

TEST(KXFileTransferRecordTest, ARowHoldsWhatTheDescriptionHasAndNothingElse) {
    KXFileTransfer upload;
    upload.isUpload = true;
    upload.isDir = false;
    upload.fileName = "a.txt";
    upload.filePath = "/home/u/a.txt";
    upload.files = {"file:///home/u/a.txt", "file:///home/u/b.txt"};
    upload.filePacketSize = 5000000000ULL;
    upload.userName = "Bob";
    const platform::Value row = KXFileTransferRecord::makeRow(upload);
    const platform::Dictionary& fields = *row.asDictionary();
    EXPECT_EQ(fields.size(), 8u);  // no "ID", no "speed"
    EXPECT_EQ(KXFileTransferRecord::name(row), "Multiple Files/a.txt");
    EXPECT_EQ(KXFileTransferRecord::type(row), 0);
    EXPECT_TRUE(KXFileTransferRecord::way(row));
    EXPECT_EQ(KXFileTransferRecord::size(row), 5000000000ULL);
    EXPECT_EQ(KXFileTransferRecord::completed(row), 0u);
    EXPECT_EQ(KXFileTransferRecord::status(row), 0);
    EXPECT_EQ(KXFileTransferRecord::userName(row), "Bob");
    EXPECT_FALSE(KXFileTransferRecord::fileID(row));

    // An offered packet of several items is no "Multiple Files" row.
    KXFileTransfer download;
    download.isDir = true;
    download.fileName = "folder";
    download.fileID = "FID";
    const platform::Value offered = KXFileTransferRecord::makeRow(download);
    EXPECT_EQ(KXFileTransferRecord::name(offered), "folder");
    EXPECT_EQ(KXFileTransferRecord::type(offered), 3);
    EXPECT_FALSE(KXFileTransferRecord::way(offered));
    EXPECT_FALSE(KXFileTransferRecord::userName(offered));
    EXPECT_EQ(KXFileTransferRecord::fileID(offered), "FID");

    // A stored row of the wrong shape reads as zeros and nothing.
    const platform::Value odd(platform::Dictionary{{"status", "two"}, {"size", platform::Array{}}});
    EXPECT_EQ(KXFileTransferRecord::status(odd), 0);
    EXPECT_EQ(KXFileTransferRecord::size(odd), 0u);
    EXPECT_EQ(KXFileTransferRecord::name(platform::Value("not a row")), "");
}

platform::Value kxCellRow(bool upload, std::int64_t status, std::uint64_t completed, std::uint64_t size,
                          std::int64_t type = 0, const char* name = "report.pdf") {
    KXFileTransfer transfer;
    transfer.isUpload = upload;
    transfer.fileName = name;
    transfer.filePacketSize = size;
    transfer.userName = "Bob";
    transfer.isDir = type == 3;
    platform::Value row = KXFileTransferRecord::makeRow(transfer);
    if (type != 0 && type != 3) (*row.asDictionary())["type"] = platform::Value(type);
    KXFileTransferRecord::setStatus(row, status);
    KXFileTransferRecord::setCompleted(row, completed);
    return row;
}

TEST(KXFileTransferCellViewTest, EachStatusInEachDirection) {
    struct Case {
        bool upload;
        std::int64_t status;
        const char* statusKey;
        bool finderVisible;
        const char* finderImage;
        bool actionVisible;
        const char* actionImage;
        bool speedVisible;
        bool progressVisible;
    };
    // 1,536 of 3,072 bytes moved: the progress is not whole.
    const Case cases[] = {
        {true, 0, "upload ready", true, "finder", true, "cancel", true, true},
        {false, 0, "download ready", true, "cancel", true, "cancel", true, true},
        {true, 1, "upload progress", true, "finder", true, "cancel", true, true},
        {false, 1, "download progress", false, "finder", true, "cancel", true, true},
        {true, 2, "upload finished", true, "finder", false, "cancel", false, false},
        {false, 2, "download finished", true, "finder", false, "cancel", false, false},
        {true, 3, "upload cancel", true, "finder", false, "cancel", false, false},
        {false, 3, "download cancel", false, "finder", false, "cancel", false, false},
        // Failed: the bar says how far it came; the window has nothing to
        // start or cancel (a download that can go on offers its retry, below).
        {true, 5, "upload failed, please try again", true, "finder", false, "cancel", false, true},
        {false, 5, "download failed, please try again", false, "finder", false, "retry", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upload ? "upload " : "download ") + std::to_string(c.status));
        const auto content = KXFileTransferCellView::setContent(kxCellRow(c.upload, c.status, 1536, 3072));
        EXPECT_EQ(content.statusText, kxText(c.statusKey));
        EXPECT_EQ(content.finderVisible, c.finderVisible);
        if (c.finderVisible) {
            EXPECT_EQ(content.finderImage, c.finderImage);
        }
        EXPECT_EQ(content.actionVisible, c.actionVisible);
        if (c.actionVisible) {
            EXPECT_EQ(content.actionImage, c.actionImage);
        }
        EXPECT_EQ(content.speedVisible, c.speedVisible);
        EXPECT_EQ(content.progressVisible, c.progressVisible);
        EXPECT_EQ(content.directionText, kxText(c.upload ? "to:%@" : "from:%@")
                                             .replace(kxText(c.upload ? "to:%@" : "from:%@").find("%@"), 2, "Bob"));
        // Only a finished row shows one size; a cancelled one keeps both.
        EXPECT_EQ(content.sizeText, c.status != 2 ? KXFileTransferRecord::NSStringFromFileSize(1536) + " / " +
                                                        KXFileTransferRecord::NSStringFromFileSize(3072)
                                                  : KXFileTransferRecord::NSStringFromFileSize(1536));
        EXPECT_DOUBLE_EQ(content.progress, 0.5);
        EXPECT_EQ(content.speedText, c.status == 1 ? "0 KB/s" : "");
        EXPECT_EQ(content.reasonText, "");
    }
}

TEST(KXFileTransferCellViewTest, AFailedDownloadNamesItsReasonAndOffersToGoOn) {
    using Kind = KXTransferFailure::Kind;
    const struct {
        KXTransferFailure failure;
        std::string text;
    } cases[] = {
        {KXTransferFailure::of(Kind::NoSpace, "write: No space left on device", "No space left on device"),
         "No space left on the device"},
        {KXTransferFailure::of(Kind::ConnectionLost, "no data for 30000 ms"), "Connection lost"},
        {KXTransferFailure::of(Kind::Refused, "status 503", "503"), "Refused by the service (status 503)"},
        {KXTransferFailure::of(Kind::FileRemoved, "status 404"), "No longer on the service"},
        {KXTransferFailure::of(Kind::FileChanged, "another size"), "The file changed on the service"},
        {KXTransferFailure::of(Kind::BadReply, "an HTML page"), "The service's answer was not the file"},
        {KXTransferFailure::of(Kind::WriteFailed, "a write failed", "Read-only file system"),
         "Cannot write the file: Read-only file system"},
        {KXTransferFailure::of(Kind::Other, "set-up"), ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure.description);
        // 20 of 50 MiB came.
        platform::Value row = kxCellRow(false, 5, 20 << 20, 50 << 20);
        KXFileTransferRecord::setReason(row, c.failure);
        const auto content = KXFileTransferCellView::setContent(row, true);
        EXPECT_EQ(content.reasonText, c.text);
        EXPECT_EQ(content.statusText, kxText(c.text.empty() ? "download failed, please try again" : "download failed"));
        EXPECT_EQ(content.sizeText, KXFileTransferRecord::NSStringFromFileSize(20 << 20) + " / " +
                                        KXFileTransferRecord::NSStringFromFileSize(50 << 20));
        EXPECT_TRUE(content.progressVisible);
        EXPECT_FALSE(content.speedVisible);
        EXPECT_TRUE(content.actionVisible);
        EXPECT_EQ(content.actionImage, "retry");
        // The recent list's copy, or a session that cannot go on, offers
        // no retry.
        EXPECT_FALSE(KXFileTransferCellView::setContent(row, false).actionVisible);
        // Under way again, the row names no reason.
        KXFileTransferRecord::clearReason(row);
        KXFileTransferRecord::setStatus(row, KXFileTransferRecord::kTransferring);
        EXPECT_EQ(KXFileTransferCellView::setContent(row).reasonText, "");
    }
    // Every byte came and the file could not take its name: it can still go on.
    const auto whole = KXFileTransferCellView::setContent(kxCellRow(false, 5, 10, 10), true);
    EXPECT_TRUE(whole.actionVisible);
    EXPECT_EQ(whole.actionImage, "retry");
}

// A failed upload's line showed a "cancel" button that did nothing: the
// window starts and cancels only Ready and running transfers. An ended line
// shows an action button only as the retry of a failed download that can go
// on; its finder button shows a sent file, never a received one not there.
TEST(KXFileTransferCellViewTest, AnEndedLineOffersOnlyButtonsThatAct) {
    struct Case {
        bool upload;
        std::int64_t status;
        bool retryOffered;
        bool actionVisible;
        bool finderVisible;
    };
    const Case cases[] = {
        {true, KXFileTransferRecord::kFailed, false, false, true},
        {true, KXFileTransferRecord::kFailed, true, false, true},
        {false, KXFileTransferRecord::kFailed, false, false, false},
        {false, KXFileTransferRecord::kFailed, true, true, false},
        {true, KXFileTransferRecord::kFileMissing, false, false, true},
        {true, KXFileTransferRecord::kFinished, false, false, true},
        {false, KXFileTransferRecord::kCancelled, false, false, false},
        // Statuses the window never gives.
        {true, 4, false, false, true},
        {true, 7, false, false, true},
    };
    for (const Case& c : cases) {
        for (const std::uint64_t completed : {std::uint64_t{0}, std::uint64_t{1536}}) {
            SCOPED_TRACE(std::string(c.upload ? "upload " : "download ") + std::to_string(c.status) +
                         (c.retryOffered ? " retry offered, " : ", ") + std::to_string(completed) + " moved");
            const auto content =
                KXFileTransferCellView::setContent(kxCellRow(c.upload, c.status, completed, 3072), c.retryOffered);
            EXPECT_EQ(content.actionVisible, c.actionVisible);
            if (content.actionVisible) {
                EXPECT_EQ(content.actionImage, "retry");
            }
            EXPECT_EQ(content.finderVisible, c.finderVisible);
            if (content.finderVisible) {
                EXPECT_EQ(content.finderImage, "finder");
            }
        }
    }
}

// A cancelled line read "124.80 MB" for a 476.84 MB file stopped a
// quarter of the way: the bytes moved stood where the size belongs.
TEST(KXFileTransferCellViewTest, AnEndedLineShowsTheSizeAloneOnlyWhenFinished) {
    constexpr std::uint64_t kSize = 500000000;   // 476.84 MB
    constexpr std::uint64_t kMoved = 130862285;  // 124.80 MB
    struct Case {
        bool upload;
        std::int64_t status;
        std::uint64_t completed;
        const char* sizeText;
    };
    const Case cases[] = {
        {false, 3, kMoved, "124.80 MB / 476.84 MB"},
        {true, 3, kMoved, "124.80 MB / 476.84 MB"},
        {false, 3, 0, "0 B / 476.84 MB"},
        // Cancelled as the last byte came: both sizes still, and equal.
        {false, 3, kSize, "476.84 MB / 476.84 MB"},
        {false, 2, kSize, "476.84 MB"},
        {true, 2, kSize, "476.84 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.upload ? "upload " : "download ") + std::to_string(c.status) + " " +
                     std::to_string(c.completed));
        const auto content = KXFileTransferCellView::setContent(kxCellRow(c.upload, c.status, c.completed, kSize));
        EXPECT_EQ(content.sizeText, c.sizeText);
        EXPECT_FALSE(content.actionVisible);
        EXPECT_FALSE(content.progressVisible);
    }
}

TEST(KXFileTransferCellViewTest, EdgesOfProgressIconsAndSpeed) {
    // A Ready download with nothing moved: "download" button, empty bar.
    auto ready = KXFileTransferCellView::setContent(kxCellRow(false, 0, 0, 3072));
    EXPECT_EQ(ready.actionImage, "download");
    EXPECT_EQ(ready.finderImage, "cancel");
    EXPECT_EQ(KXFileTransferCellView::progressFill(ready.progress), 0);
    EXPECT_EQ(ready.sizeText.substr(0, KXFileTransferRecord::NSStringFromFileSize(0).size()),
              KXFileTransferRecord::NSStringFromFileSize(0));
    // A Ready upload waiting: "upload".
    EXPECT_EQ(KXFileTransferCellView::setContent(kxCellRow(true, 0, 0, 3072)).actionImage, "upload");
    // A size of 0 keeps the button and the bar unless finished or cancelled.
    auto empty = KXFileTransferCellView::setContent(kxCellRow(true, 1, 0, 0));
    EXPECT_TRUE(std::isnan(empty.progress));
    EXPECT_TRUE(empty.actionVisible);
    EXPECT_TRUE(empty.progressVisible);
    EXPECT_EQ(KXFileTransferCellView::progressFill(empty.progress), 0);
    EXPECT_FALSE(KXFileTransferCellView::setContent(kxCellRow(true, 2, 0, 0)).actionVisible);
    // Whole progress hides the button whatever the status.
    EXPECT_FALSE(KXFileTransferCellView::setContent(kxCellRow(true, 1, 10, 10)).actionVisible);
    // The running speed comes from the row.
    platform::Value running = kxCellRow(true, 1, 5, 10);
    KXFileTransferRecord::setSpeed(running, "85.3 KB/s");
    EXPECT_EQ(KXFileTransferCellView::setContent(running).speedText, "85.3 KB/s");
    // Icons: the name's extension, a folder, and "zip" for anything else.
    EXPECT_EQ(KXFileTransferCellView::setContent(kxCellRow(true, 0, 0, 1)).iconExtension, "pdf");
    EXPECT_EQ(KXFileTransferCellView::setContent(kxCellRow(true, 0, 0, 1, 3)).icon,
              KXFileTransferCellView::Icon::Folder);
    const auto other = KXFileTransferCellView::setContent(kxCellRow(true, 0, 0, 1, 7));
    EXPECT_EQ(other.icon, KXFileTransferCellView::Icon::FileType);
    EXPECT_EQ(other.iconExtension, "zip");
    // A line is a function of its row: File missing names the file, and
    // nothing of a previous row carries over.
    const auto missing = KXFileTransferCellView::setContent(kxCellRow(true, 6, 0, 10));
    EXPECT_NE(missing.statusText.find("report.pdf"), std::string::npos);
    EXPECT_EQ(KXFileTransferCellView::setContent(kxCellRow(false, 1, 1, 10)).finderVisible, false);
    EXPECT_EQ(KXFileTransferCellView::setContent(kxCellRow(true, 1, 1, 10)).finderVisible, true);
}

}  // namespace
