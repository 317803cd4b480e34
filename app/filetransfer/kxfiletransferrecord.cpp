/*
 * Turns a transfer's description into a dictionary row and gives the rest of the program typed
 * access to it. makeRow fills the starting row; the setters then change single keys in place, and
 * the readers go through shared lookups that treat a missing key like a row that is no dictionary.
 * Nothing is cached here, so the row itself is the only state. A failure is kept as a text key
 * plus a detail, and becomes readable text only when reasonText is asked for it.
 */
#include "app/filetransfer/kxfiletransferrecord.h"

#include <cstdlib>

#include "app/common/kxformat.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxtransferengine.h"
#include "app/storage/services/kxfiletransfer.h"

namespace {

// The pointer leads into the row itself, so use it before the row is changed or destroyed.
const platform::Value* kxRecordField(const platform::Value& row, const char* key) {
    const platform::Dictionary* fields = row.asDictionary();
    if (!fields) return nullptr;
    const auto found = fields->find(key);
    return found == fields->end() ? nullptr : &found->second;
}

std::int64_t kxRecordInteger(const platform::Value& row, const char* key) {
    const platform::Value* value = kxRecordField(row, key);
    return value ? value->toInteger() : 0;
}

// A value of another type counts as absent; it is not converted to text.
std::optional<std::string> kxRecordText(const platform::Value& row, const char* key) {
    const platform::Value* value = kxRecordField(row, key);
    if (!value) return std::nullopt;
    if (const std::string* text = value->asString()) return *text;
    return std::nullopt;
}

// A row of another type is replaced outright, its old value lost, so the reference returned always
// leads into a dictionary held by the caller's row.
platform::Dictionary& kxRecordFields(platform::Value& row) {
    if (!row.asDictionary()) row = platform::Value(platform::Dictionary{});
    return *row.asDictionary();
}

// Counts from 2^63 up are stored as negative integers: 2^64 - 1 becomes -1, and size() or
// completed() casts it back to the same count.
platform::Value kxRecordUnsigned(std::uint64_t value) { return platform::Value(static_cast<std::int64_t>(value)); }

}  // namespace

platform::Value KXFileTransferRecord::makeRow(const KXFileTransfer& transfer) {
    platform::Dictionary row;
    row["type"] = platform::Value(static_cast<std::int64_t>(transfer.isDir ? 3 : 0));
    // Optional parts that are not set leave their key out, so a reader can tell "none" from an
    // empty text.
    if (transfer.filePath) row["path"] = platform::Value(*transfer.filePath);
    if (transfer.fileName) {
        row["name"] = transfer.files.size() >= 2
                          ? platform::Value(KXFormat::format(kxText("Multiple Files/%@"), {*transfer.fileName}))
                          : platform::Value(*transfer.fileName);
    }
    row["way"] = platform::Value(transfer.isUpload);
    row["status"] = platform::Value(static_cast<std::int64_t>(kReady));
    if (transfer.userName) row["userName"] = platform::Value(*transfer.userName);
    row["size"] = kxRecordUnsigned(transfer.filePacketSize);
    row["completed"] = kxRecordUnsigned(0);
    if (transfer.fileID) row["ID"] = platform::Value(*transfer.fileID);
    return platform::Value(std::move(row));
}

std::int64_t KXFileTransferRecord::type(const platform::Value& row) { return kxRecordInteger(row, "type"); }
std::string KXFileTransferRecord::path(const platform::Value& row) { return kxRecordText(row, "path").value_or(""); }
std::string KXFileTransferRecord::name(const platform::Value& row) { return kxRecordText(row, "name").value_or(""); }
// A row without "way" reads as a download, so with status 5 it also counts as a failed download.
bool KXFileTransferRecord::way(const platform::Value& row) {
    const platform::Value* value = kxRecordField(row, "way");
    return value && value->toBool();
}
std::int64_t KXFileTransferRecord::status(const platform::Value& row) { return kxRecordInteger(row, "status"); }
std::optional<std::string> KXFileTransferRecord::userName(const platform::Value& row) {
    return kxRecordText(row, "userName");
}
std::uint64_t KXFileTransferRecord::size(const platform::Value& row) {
    return static_cast<std::uint64_t>(kxRecordInteger(row, "size"));
}
std::uint64_t KXFileTransferRecord::completed(const platform::Value& row) {
    return static_cast<std::uint64_t>(kxRecordInteger(row, "completed"));
}
std::optional<std::string> KXFileTransferRecord::fileID(const platform::Value& row) { return kxRecordText(row, "ID"); }
std::optional<std::string> KXFileTransferRecord::speed(const platform::Value& row) {
    return kxRecordText(row, "speed");
}

void KXFileTransferRecord::setStatus(platform::Value& row, std::int64_t status) {
    kxRecordFields(row)["status"] = platform::Value(status);
}
void KXFileTransferRecord::setCompleted(platform::Value& row, std::uint64_t completed) {
    kxRecordFields(row)["completed"] = kxRecordUnsigned(completed);
}
void KXFileTransferRecord::setSpeed(platform::Value& row, const std::string& speed) {
    kxRecordFields(row)["speed"] = platform::Value(speed);
}

// Yields the key, not the text, so a stored row is worded by kxText when it is shown. Keys with
// "%@" take the failure's detail.
std::string KXFileTransferRecord::reasonKey(const KXTransferFailure& failure) {
    using Kind = KXTransferFailure::Kind;
    switch (failure.kind) {
    case Kind::NoSpace: return "download failed no space";
    case Kind::TooLarge: return "download failed too large %@";
    case Kind::ConnectionLost: return "download failed connection lost";
    case Kind::Refused: return "download failed refused %@";
    case Kind::FileRemoved: return "download failed file removed";
    case Kind::FileChanged: return "download failed file changed";
    case Kind::BadReply: return "download failed bad reply";
    case Kind::WriteFailed: return "download failed write %@";
    case Kind::None:
    // No key means setReason stores nothing, and the line shows its general failure text.
    case Kind::Other: return std::string();
    }
    return std::string();
}

void KXFileTransferRecord::setReason(platform::Value& row, const KXTransferFailure& failure) {
    // Clearing comes before the early return, so a retry that fails without a reason or detail
    // cannot show those of the failure before it.
    clearReason(row);
    const std::string key = reasonKey(failure);
    if (key.empty()) return;
    platform::Dictionary& fields = kxRecordFields(row);
    fields["reason"] = platform::Value(key);
    std::string detail = failure.detail;
    // The free bytes as the row writes sizes.
    if (failure.kind == KXTransferFailure::Kind::TooLarge)
        detail = kxFileSizeText(std::strtoull(detail.c_str(), nullptr, 10));
    // Tested after the conversion: for TooLarge a detail of "1536" is stored as "1.50 KB", and one
    // without digits as the text for 0 bytes.
    if (!detail.empty()) fields["reasonDetail"] = platform::Value(detail);
}

void KXFileTransferRecord::clearReason(platform::Value& row) {
    platform::Dictionary& fields = kxRecordFields(row);
    fields.erase("reason");
    fields.erase("reasonDetail");
}

// A reason without a detail still gets its text, with an empty string filled in.
std::string KXFileTransferRecord::reasonText(const platform::Value& row) {
    const std::optional<std::string> key = kxRecordText(row, "reason");
    if (!key || key->empty()) return std::string();
    return KXFormat::format(kxText(*key), {kxRecordText(row, "reasonDetail").value_or("")});
}

void KXFileTransferRecord::setPlace(platform::Value& row, const KXFileTransfer& transfer) {
    platform::Dictionary& fields = kxRecordFields(row);
    if (transfer.filePath) fields["path"] = platform::Value(*transfer.filePath);
    // With two or more files the "Multiple Files" name from makeRow stays and only the path moves;
    // a description without a path or name leaves the old one.
    if (transfer.fileName && transfer.files.size() < 2) fields["name"] = platform::Value(*transfer.fileName);
}

std::string KXFileTransferRecord::NSStringFromFileSize(std::uint64_t bytes) { return kxFileSizeText(bytes); }
