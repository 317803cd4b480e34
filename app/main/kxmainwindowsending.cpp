// The main window's sending: typed messages from the typing logic (text,
// emoticon codes, pictures stored in the account folder), the tips the
// typing logic asks for, files chosen or dropped in the chat pane (checked
// on a worker, refused with a sheet or handed to the transfer window) and
// the file message after an upload.
#include "app/main/kxmainwindowsending.h"

#include <sys/stat.h>

#include <QImageReader>
#include <QImageWriter>
#include <QSaveFile>
#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "app/common/kxbiditext.h"
#include "app/common/kxchattingpane.h"
#include "app/common/kxformat.h"
#include "app/common/kxshellalerts.h"
#include "app/common/kxtext.h"
#include "app/filetransfer/kxfiletransferwindowcontroller.h"
#include "app/main/kxmainwindowcontroller.h"
#include "app/main/kxmainwindowsessions.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/services/kxcontactdata.h"
#include "app/storage/services/kxcontactservice.h"
#include "app/storage/services/kxfiletransfer.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "app/storage/services/kxsessionitem.h"
#include "core/handlers/linejournal.h"
#include "core/handlers/unconfirmedlines.h"
#include "core/model/filemessageobject.h"
#include "core/services/curlproxy.h"
#include "core/utility/uuidtext.h"
#include "platform/dispatchqueue.h"
#include "platform/mainloop.h"

namespace {

// The sender name of typed and file messages, as peers and the history show it.
constexpr const char* kxSendingOwnName = "我";

std::string kxSendingPathOfURL(const std::string& url) {
    const QUrl parsed(QString::fromStdString(url));
    if (parsed.isLocalFile()) return parsed.toLocalFile().toStdString();
    // A bare path passes as it is.
    return parsed.scheme().isEmpty() ? url : std::string();
}

// Adds `bytes` without wrapping.
void kxSendingAddBytes(std::uint64_t& total, std::uint64_t bytes) {
    total = bytes > UINT64_MAX - total ? UINT64_MAX : total + bytes;
}

// What one entry counts: a regular file, or a link to one, is a file of its
// size; anything else (folders, other links, devices) counts nothing. False
// when its attributes cannot be read.
bool kxSendingCountEntry(const std::string& path, KXMainWindowSending::FileCount& count, bool& isFolder) {
    isFolder = false;
    struct stat own {};
    if (::lstat(path.c_str(), &own) != 0) return false;
    if (S_ISDIR(own.st_mode)) {
        isFolder = true;
        return true;
    }
    struct stat target = own;
    // A link that leads nowhere counts nothing; it is not an error.
    if (S_ISLNK(own.st_mode) && ::stat(path.c_str(), &target) != 0) return true;
    if (S_ISREG(target.st_mode)) {
        ++count.files;
        kxSendingAddBytes(count.bytes, static_cast<std::uint64_t>(target.st_size));
    }
    return true;
}

double kxSendingClock() {
    using namespace std::chrono;
    // Seconds since 2001-01-01 00:00:00 UTC.
    constexpr double referenceOffset = 978307200.0;
    return duration_cast<duration<double>>(system_clock::now().time_since_epoch()).count() - referenceOffset;
}

// A record of what the user sends now: the conversation, its kind, the
// text, the fixed sender name.
std::shared_ptr<KXMessageData> kxSendingOwnMessage(const KXMainWindowSending& sending, std::optional<std::string> jid,
                                                   std::uint64_t chatType, std::string text) {
    auto message = std::make_shared<KXMessageData>();
    message->setJid(std::move(jid));
    message->setMsgContent(std::move(text));
    message->setMsgCreateTime(platform::Date{sending.now ? sending.now() : kxSendingClock()});
    message->setIsSendFromSelf(true);
    message->setFromUsrName(std::string(kxSendingOwnName));
    message->setChatType(chatType);
    return message;
}

// Writes `image` as PNG to `path` atomically; false when it cannot.
bool kxSendingWritePNG(const QImage& image, const std::string& path) {
    if (image.isNull()) return false;
    QSaveFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::WriteOnly)) return false;
    QImageWriter writer(&file, "png");
    if (!writer.write(image)) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

// The file types the core uploads a picture from, as the extensions of the
// account folder's copies (lower case: the core looks for nothing else).
constexpr const char* kxSendingUploadedTypes[] = {"jpg", "png", "gif", "bmp", "ico", "jpeg"};

// The source's extension in lower case when the core uploads that type;
// empty otherwise (another type, or none).
std::string kxSendingUploadedExtension(const std::string& source) {
    std::string extension = std::filesystem::path(source).extension().string();
    if (!extension.empty()) extension.erase(0, 1);
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    for (const char* type : kxSendingUploadedTypes)
        if (extension == type) return extension;
    return std::string();
}

// The picture of a file of another type, for its PNG copy; upright when the
// file says how it is turned. Null when it does not decode.
QImage kxSendingReadPicture(const std::string& source) {
    QImageReader reader(QString::fromStdString(source));
    reader.setAutoTransform(true);
    return reader.read();
}

}  // namespace

// ---- the sending ----

KXMainWindowSending::KXMainWindowSending(Environment environment) : m_env(std::move(environment)) {}

KXMainWindowSending::~KXMainWindowSending() {
    if (m_worker) m_worker->stop();
}

KXMainWindowSending& KXMainWindowSending::of(KXMainWindowController& controller) { return controller.sending(); }

KXServiceCenter& KXMainWindowSending::serviceCenter() const {
    return m_env.serviceCenter ? *m_env.serviceCenter : KXServiceCenter::defualtCenter();
}

void KXMainWindowSending::listMessage(const std::shared_ptr<KXMessageData>& message) {
    if (m_env.sessions) m_env.sessions->listMessage(message);
}

platform::DispatchQueue& KXMainWindowSending::worker() {
    if (!m_worker) m_worker = platform::DispatchQueue::create("kx.sendfiles.walk");
    return *m_worker;
}

KXMainWindowSending::FileCount KXMainWindowSending::countFiles(const std::vector<std::string>& paths) {
    FileCount count;
    for (const std::string& path : paths) {
        bool isFolder = false;
        if (!kxSendingCountEntry(path, count, isFolder)) {
            count.unreadable = path;
            return count;
        }
        if (isFolder) {
            std::error_code error;
            // Links are listed as entries, never followed into folders.
            std::filesystem::recursive_directory_iterator walk(path, error), end;
            for (; !error && walk != end; walk.increment(error)) {
                const std::filesystem::path& entry = walk->path();
                if (entry.filename() == ".DS_Store") continue;
                bool entryIsFolder = false;
                if (!kxSendingCountEntry(entry.string(), count, entryIsFolder)) {
                    count.unreadable = path;
                    return count;
                }
                // The refusal is certain; the rest need not be read.
                if (count.files > kMaxFileCount) return count;
            }
            if (error) {
                count.unreadable = path;
                return count;
            }
        }
        if (count.files > kMaxFileCount || count.bytes > kMaxTotalBytes) return count;
    }
    return count;
}

std::optional<std::string> KXMainWindowSending::refusalKey(const FileCount& count) {
    if (count.unreadable) return std::string("File (%@) Can't read,Please choose file again");
    if (count.files > kMaxFileCount) return std::string("File Number more than 200,Please choose file again");
    if (count.bytes > kMaxTotalBytes) return std::string("File size more 2GB,Please choose file again");
    if (count.files == 0 || count.bytes == 0) return std::string("File or Directory is empty,Please choose file again");
    return std::nullopt;
}

// ---- typed messages ----

std::optional<std::string> KXMainWindowSending::convertMessage(const KXRichTextContent& text,
                                                               std::vector<std::string>& piclist) {
    piclist.clear();
    std::string result;
    std::vector<std::string> pictures;
    std::vector<std::string> written;
    auto storeFailed = [&written] {
        // Nothing of a message that is not sent stays behind.
        std::error_code ignored;
        for (const std::string& path : written) std::filesystem::remove(path, ignored);
        return std::nullopt;
    };
    const std::optional<std::string> folder = serviceCenter().currentUserCacheDirectoryPath();
    for (const KXRichTextFragment& piece : text.fragments()) {
        switch (piece.kind) {
        case KXRichTextFragment::Kind::Text: result += piece.text; break;
        case KXRichTextFragment::Kind::Emoticon: result += piece.text; break;
        case KXRichTextFragment::Kind::PictureFile:
        case KXRichTextFragment::Kind::PictureData: {
            if (!folder || folder->empty()) return storeFailed();
            const std::string id = randomUuidText();
            // A picture file of a type the core uploads is copied under its
            // own extension, in lower case ("IMG_0001.JPG" as ".jpg"); any
            // other picture (TIFF, SVG, XPM, no extension...) is written as
            // PNG, as a pasted one is, so that it travels too.
            const std::string extension = piece.kind == KXRichTextFragment::Kind::PictureFile
                                              ? kxSendingUploadedExtension(piece.text)
                                              : std::string();
            const bool copied = !extension.empty();
            const std::string name = id + "." + (copied ? extension : std::string("png"));
            // The name becomes a path in the account folder: a plain file
            // name only.
            if (!CurlProxy::isSafeFileName(name)) return storeFailed();
            std::string destination = *folder;
            if (destination.back() != '/') destination += '/';
            destination += name;
            bool stored = false;
            if (copied) {
                std::error_code error;
                stored = std::filesystem::copy_file(piece.text, destination, error) && !error;
            } else if (piece.kind == KXRichTextFragment::Kind::PictureFile) {
                stored = kxSendingWritePNG(kxSendingReadPicture(piece.text), destination);
            } else {
                stored = kxSendingWritePNG(piece.image, destination);
            }
            if (!stored) return storeFailed();
            written.push_back(destination);
            pictures.push_back(id);
            result += id;
            break;
        }
        }
    }
    piclist = std::move(pictures);
    return result;
}

bool KXMainWindowSending::onSendMessage(const KXRichTextContent& text) {
    const std::shared_ptr<KXSessionItem> session = m_env.chattingViewController->chatItem();
    if (!session) return false;
    std::vector<std::string> pictures;
    const std::optional<std::string> body = convertMessage(text, pictures);
    if (!body) {
        onshowMessageTips(kxText("The picture could not be stored, the message was not sent"));
        return false;
    }
    auto message = kxSendingOwnMessage(*this, session->jid(), session->chatType(), *body);
    message->setPiclist(std::move(pictures));
    // What the input holds now goes back to it if the line is not kept.
    platform::ObjectRef typed = m_env.chattingViewController->inputText();
    std::weak_ptr<bool> alive = m_alive.weak();
    LineSettled settled = [this, alive, message, session, typed](const JournalWrite& written) {
        if (alive.expired()) return;
        if (written.kept) {
            listMessage(message);
            m_env.chattingViewController->scrollToBottom();
            return;
        }
        m_env.chattingViewController->putBackInput(session, typed);
        showTipIn(message->jid().value_or(""), message->chatType(),
                  KXFormat::format(kxText("message not sent %@"), {notKeptReason(written)}));
    };
    if (sendMessage)
        sendMessage(*message, std::move(settled));
    else
        serviceCenter().getService<KXMessageService>()->sendMessage(*message, std::move(settled));
    return true;
}

std::string KXMainWindowSending::notKeptReason(const JournalWrite& written) {
    const std::string folder = std::filesystem::path(written.path).parent_path().string();
    switch (written.error) {
    case ENOSPC:
    case EDQUOT: return KXFormat::format(kxText("line not kept disk full %@"), {folder});
    case EROFS:
    case EACCES:
    case EPERM: return KXFormat::format(kxText("line not kept read only %@"), {folder});
    // No journal could be opened at all.
    case 0: return KXFormat::format(kxText("line not kept in %@"), {folder});
    default: return KXFormat::format(kxText("line not kept in %@ %@"), {folder, std::strerror(written.error)});
    }
}

void KXMainWindowSending::linesLeftNotKept(const LinesLeftSent& sent) {
    if (sent.notKept.empty()) return;
    // Each conversation once, in the order its first line went.
    std::vector<std::pair<std::pair<std::string, std::uint64_t>, std::size_t>> conversations;
    for (const SentLine& line : sent.notKept) {
        const auto conversation = std::make_pair(line.message.target, line.chatType());
        auto found = std::find_if(conversations.begin(), conversations.end(),
                                  [&](const auto& counted) { return counted.first == conversation; });
        if (found == conversations.end())
            conversations.emplace_back(conversation, 1);
        else
            ++found->second;
    }
    const std::string why = notKeptReason(sent.why);
    for (const auto& [conversation, count] : conversations)
        showTipIn(conversation.first, conversation.second,
                  count == 1 ? KXFormat::format(kxText("line left not kept %@"), {why})
                             : KXFormat::format(kxText("lines left not kept %@ %@"), {std::to_string(count), why}));
}

void KXMainWindowSending::showTipIn(const std::string& jid, std::uint64_t chatType, const std::string& tip) {
    const std::shared_ptr<KXSessionItem> shown = m_env.chattingViewController->chatItem();
    if (shown && shown->jid() == jid)
        m_env.chattingViewController->addMessagePropTips(tip);
    else if (m_env.sessions)
        m_env.sessions->addTipsMessage(tip, jid, static_cast<std::int32_t>(chatType));
}

void KXMainWindowSending::onshowMessageTips(const std::string& text) {
    m_env.chattingViewController->addMessagePropTips(text);
}

// ---- files ----

void KXMainWindowSending::handleSendFile(const KXSendFiles& notice) {
    const std::shared_ptr<KXSessionItem> session = m_env.chattingViewController->chatItem();
    if (!session) return;
    const std::string jid = session->jid().value_or("");
    // Files are not sent to oneself.
    if (jid == serviceCenter().currentJID()) return;
    std::shared_ptr<KXContactData> contact =
        contactWithJid ? contactWithJid(jid, session->chatType())
                       : serviceCenter().getService<KXContactService>()->getContactWithJid(jid, session->chatType());
    if (!contact) {
        // Not known to the core yet: the session's own JID and kind.
        contact = std::make_shared<KXContactData>();
        contact->setJid(jid);
        contact->setType(session->chatType());
    }
    m_alive.postWhileAlive([this, urls = notice.urls, contact] { makeFilesMessage(urls, contact); });
}

void KXMainWindowSending::makeFilesMessage(std::vector<std::string> files, std::shared_ptr<KXContactData> contact) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const std::string& url : files) paths.push_back(kxSendingPathOfURL(url));
    std::weak_ptr<bool> alive = m_alive.weak();
    worker().async([this, alive, files = std::move(files), paths, contact] {
        KXMainWindowSending::FileCount count = KXMainWindowSending::countFiles(paths);
        bool singleFolder = false;
        if (paths.size() == 1) {
            struct stat own {};
            singleFolder = ::lstat(paths.front().c_str(), &own) == 0 && S_ISDIR(own.st_mode);
        }
        platform::MainLoop::instance().post([this, alive, files, paths, contact, count, singleFolder] {
            if (alive.expired()) return;
            if (std::optional<std::string> key = KXMainWindowSending::refusalKey(count)) {
                const std::string text =
                    count.unreadable ? KXFormat::format(kxText(*key), {*count.unreadable}) : kxText(*key);
                if (m_env.alerts) m_env.alerts->showSheetModalForWindow(kxText("Deal,"), text, "", "", [](int) {});
                return;
            }
            auto transfer = std::make_shared<KXFileTransfer>();
            if (paths.size() == 1) {
                transfer->filePath = paths.front();
                transfer->isDir = singleFolder;
            } else {
                transfer->filePath = std::filesystem::path(paths.front()).parent_path().string();
                transfer->isDir = false;
            }
            transfer->files = files;
            transfer->fileName = std::filesystem::path(paths.front()).filename().string();
            transfer->userName = contact ? contact->nick() : std::nullopt;
            transfer->isUpload = true;
            transfer->jid = contact ? contact->jid() : std::nullopt;
            transfer->chatType = contact ? contact->type() : 0;
            std::shared_ptr<KXFileTransferSession> session = KXFileTransferSession::createSessionWithTransfer(transfer);
            if (!session) return;
            m_alive.postWhileAlive([this, session] { m_env.fileTransferWindowCtrl->startFiletransfer(session); });
        });
    });
}

void KXMainWindowSending::handleuploadFinished(const KXUploadFinished& notice) {
    if (notice.transfer) onSendFile(*notice.transfer);
}

void KXMainWindowSending::onSendFile(const KXFileTransfer& transfer) {
    auto file = FileMessageObject::init();
    file->setFileid(transfer.fileID);
    file->setFilename(transfer.fileName);
    file->setAddress(transfer.host.value_or("") + ":" + transfer.port.value_or(""));
    file->setFileSize(std::to_string(transfer.fileSize));
    file->setFilePacksize(std::to_string(transfer.filePacketSize));
    file->setFileVer(std::string("1"));
    file->setType(std::string(transfer.files.size() > 1 ? "3" : transfer.isDir ? "1" : "0"));

    auto message = kxSendingOwnMessage(
        *this, transfer.jid, transfer.chatType,
        KXFormat::format(kxText("file:\"%@\"(%@),Already uploaded to the server, we will provide you saved for 7 days"),
                         {transfer.fileName.value_or(""), kxFileSizeText(transfer.fileSize)}));
    message->setAttClassName(std::string(KXMessageService::kFileMessageObjectClassName));
    message->setAttObject(file);
    std::weak_ptr<bool> alive = m_alive.weak();
    const std::string fileName = transfer.fileName.value_or("");
    LineSettled settled = [this, alive, message, fileName](const JournalWrite& written) {
        if (alive.expired()) return;
        if (written.kept) {
            listMessage(message);
            m_env.chattingViewController->scrollToBottom();
            return;
        }
        showTipIn(
            message->jid().value_or(""), message->chatType(),
            KXFormat::format(kxText("file message not sent %@ %@"), {kxVisibleBidi(fileName), notKeptReason(written)}));
    };
    if (sendFileMessage)
        sendFileMessage(*message, std::move(settled));
    else
        serviceCenter().getService<KXMessageService>()->sendFileMessage(*message, std::move(settled));
}
