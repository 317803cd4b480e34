#pragma once
// What one line of the transfer window shows, as a plain function of its
// transfer row: the icon, the direction ("to:"/"from:" the peer), the name,
// the status text, the progress, the sizes, the speed, and the two buttons
// with their images and whether they show. Every part is decided by the row
// alone, so a line drawn for one row never keeps anything of another.
//
// The action button sends mainAction (start, cancel, or retry a failed
// download), the finder button showFileInFinder (reveal, or decline an
// offered download). A line shows only buttons that act: a transfer that
// ended has nothing to start or cancel, so its action button shows only on
// a failed download that can go on. A failed download names its reason
// where a running transfer shows its speed; a failed or cancelled transfer
// keeps its "moved / size", a finished one shows its size alone.
#include <cstdint>
#include <string>

#include "platform/value.h"

class KXFileTransferCellView {
public:
    enum class Icon { FileType, Folder };

    struct Content {
        // FileType: the icon of `iconExtension` ("zip" when the row is not a
        // single file or its name has no extension); Folder: "NSFolder".
        Icon icon = Icon::FileType;
        std::string iconExtension = "zip";
        std::string directionText;
        std::string nameText;
        std::string statusText;
        std::string sizeText;
        std::string speedText;
        // Why a download failed ("" when the row names no reason); shown
        // where the speed is.
        std::string reasonText;
        // completed / size; not a number or infinite for a size of 0.
        double progress = 0;
        std::string actionImage;             // "upload", "download", "cancel" or "retry"
        std::string finderImage = "finder";  // "finder" or "cancel"
        bool actionVisible = true;
        bool finderVisible = true;
        bool speedVisible = true;
        bool progressVisible = true;

        bool operator==(const Content&) const = default;
    };

    // `retryOffered`: the row is a failed download whose session can go on,
    // in the current list, so its action button retries it (the window
    // controller's offersRetry).
    static Content setContent(const platform::Value& row, bool retryOffered = false);
    // The progress bar's fill from 0 to 1 (0 for a fraction that is not a
    // number, 1 for an infinite one).
    static double progressFill(double progress);
};
