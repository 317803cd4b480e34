#include "app/main/kxreceivedfile.h"

#include <limits>

#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxfiletransfer.h"
#include "core/model/filemessageobject.h"

namespace {

std::string kxReceivedFileLastComponent(const std::string& path) {
    const std::string::size_type cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

bool kxReceivedFileUsableName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (const char c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) return false;
    }
    return true;
}

}  // namespace

std::string KXReceivedFile::localFileName(const std::string& senderName, const std::string& fileId) {
    for (const std::string& candidate : {senderName, fileId}) {
        std::string name = kxReceivedFileLastComponent(candidate);
        if (kxReceivedFileUsableName(name)) return name;
    }
    return kFallbackName;
}

std::string KXReceivedFile::localFilePath(const std::string& downloadDir, const std::string& fileName) {
    if (!downloadDir.empty() && downloadDir.back() == '/') return downloadDir + fileName;
    return downloadDir + "/" + fileName;
}

std::int64_t KXReceivedFile::integerValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r')) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    constexpr std::uint64_t limit = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    std::uint64_t value = 0;
    bool clamped = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = std::uint64_t(text[i] - '0');
        if (value > (limit - digit) / 10) {
            clamped = true;
            break;
        }
        value = value * 10 + digit;
    }
    if (clamped) return negative ? std::numeric_limits<std::int64_t>::min() : std::numeric_limits<std::int64_t>::max();
    return negative ? -std::int64_t(value) : std::int64_t(value);
}

std::shared_ptr<KXFileTransfer> KXReceivedFile::transferForMessage(const KXMessageData& message,
                                                                   const std::string& downloadDir) {
    const auto file = std::dynamic_pointer_cast<FileMessageObject>(message.attObject());
    if (!file) return nullptr;
    auto transfer = std::make_shared<KXFileTransfer>();
    const std::int64_t type = integerValue(file->type().value_or(""));
    transfer->isDir = type == 1 || type == 3;
    const std::string fileId = file->fileid().value_or("");
    transfer->fileName = localFileName(file->filename().value_or(""), fileId);
    transfer->filePath = localFilePath(downloadDir, *transfer->fileName);
    const std::int64_t packetSize = integerValue(file->filePacksize().value_or(""));
    transfer->filePacketSize = packetSize < 0 ? 0 : std::uint64_t(packetSize);
    transfer->fileID = file->fileid();
    transfer->userName = message.fromUsrName();
    transfer->urlString = file->urllink();
    transfer->chatType = message.chatType();
    transfer->jid = message.jid();
    return transfer;
}
