#pragma once
// The download description of an offline file that a peer sent: what the
// main window hands to the transfer window when "reviceFile" arrives.
//
// The sender's file name comes from the network and may be a path of the
// sender's machine ("C:\docs\a.txt") or a hostile one
// ("../../.config/autostart/x.desktop"). Only its last component is kept,
// cut at "\" and at "/"; a component that is empty, "." or "..", or holds
// a control byte (below 0x20, or 0x7f), is replaced by the file's id (cut
// the same way), and when that is no usable name either, by kFallbackName.
// So the local path is always one entry directly inside the download
// folder. Whether and when the download starts, and how a name that exists
// already is changed, is the transfer window's business.
#include <cstdint>
#include <memory>
#include <string>

class KXFileTransfer;
class KXMessageData;

class KXReceivedFile {
public:
    static constexpr const char* kFallbackName = "file";

    // The name the file gets in the download folder.
    static std::string localFileName(const std::string& senderName, const std::string& fileId);
    // The folder and the name joined by one "/".
    static std::string localFilePath(const std::string& downloadDir, const std::string& fileName);

    // The description of the message's file (a FileMessageObject as its
    // attObject): isDir for the types 1 (a folder) and 3 (several files),
    // the local name and path, the packet size, the id, the sender's name,
    // the download address, the chat kind and the conversation. Null when
    // the message carries no file.
    static std::shared_ptr<KXFileTransfer> transferForMessage(const KXMessageData& message,
                                                              const std::string& downloadDir);

    // A text read as a number the way the sender's fields are meant:
    // leading blanks, an optional sign, then digits up to the first other
    // character; no digits give 0, and values beyond the type are clamped.
    static std::int64_t integerValue(const std::string& text);
};
