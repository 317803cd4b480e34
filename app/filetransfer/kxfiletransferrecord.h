#pragma once
// The transfer row: one dictionary per transfer, shown by the transfer
// window and stored by the service centre in "current.text" and
// "recent.text", so every value is a string or a number:
//
//   "type"       3 for a packet (isDir), else 0
//   "path"       filePath
//   "name"       fileName; "Multiple Files/%@" of it for two or more files
//   "way"        true for an upload
//   "status"     the row status below
//   "userName"   the peer's name (absent when the description has none)
//   "size"       filePacketSize
//   "completed"  bytes moved (the session's totalBytes)
//   "ID"         fileID (absent when none)
//   "speed"      the speed text of the latest report (absent before one)
//   "reason"     why a download failed: the key of its text (absent when
//                it did not fail, or for no reason the person is told)
//   "reasonDetail" the text filled into the reason's (a status, an error)
//
// The sizes are unsigned 64-bit counts kept in the integer's bits.
// Rows read from a file may lack keys or hold other types: every reader
// falls back to 0, false or none.
#include <cstdint>
#include <optional>
#include <string>

#include "platform/value.h"

class KXFileTransfer;
struct KXTransferFailure;

class KXFileTransferRecord {
public:
    // Row status (the window's numbers, not the session's).
    static constexpr std::int64_t kReady = 0;
    static constexpr std::int64_t kTransferring = 1;
    static constexpr std::int64_t kFinished = 2;
    static constexpr std::int64_t kCancelled = 3;
    static constexpr std::int64_t kFailed = 5;
    static constexpr std::int64_t kFileMissing = 6;

    // A new row of the description: status 0, completed 0.
    static platform::Value makeRow(const KXFileTransfer& transfer);

    // Neither Ready nor Transferring: the row belongs in the recent list.
    static bool isFinal(std::int64_t status) { return status != kReady && status != kTransferring; }
    // A failed download: it stays in the current list while its session
    // can go on from what it received.
    static bool isFailedDownload(const platform::Value& row) { return !way(row) && status(row) == kFailed; }

    static std::int64_t type(const platform::Value& row);
    static std::string path(const platform::Value& row);
    static std::string name(const platform::Value& row);
    static bool way(const platform::Value& row);
    static std::int64_t status(const platform::Value& row);
    static std::optional<std::string> userName(const platform::Value& row);
    static std::uint64_t size(const platform::Value& row);
    static std::uint64_t completed(const platform::Value& row);
    static std::optional<std::string> fileID(const platform::Value& row);
    static std::optional<std::string> speed(const platform::Value& row);
    // The reason's text as the person reads it; "" when there is none.
    static std::string reasonText(const platform::Value& row);

    // Writers; a row that is not a dictionary becomes one.
    static void setStatus(platform::Value& row, std::int64_t status);
    static void setCompleted(platform::Value& row, std::uint64_t completed);
    static void setSpeed(platform::Value& row, const std::string& speed);
    // The reason of a failure (none for a failure without one); clear
    // removes it.
    static void setReason(platform::Value& row, const KXTransferFailure& failure);
    static void clearReason(platform::Value& row);
    // The text key of a failure's reason; "" for none.
    static std::string reasonKey(const KXTransferFailure& failure);
    // Sets "path" and "name" to where the description's file is now.
    static void setPlace(platform::Value& row, const KXFileTransfer& transfer);

    // The size text of a byte count in units of 1024 ("1.50 KB", "1 MB"),
    // worked in single precision; the same text the message notes use.
    static std::string NSStringFromFileSize(std::uint64_t bytes);
};
