#pragma once
// The notices the chat room posts or observes, each under the name the rest
// of the system knows it by (platform/notice.h).
#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/kxmessagedata.h"

class KXSessionItem;

// The core's download of a received chat picture ended: `uuid` is the
// picture's id, `type` the file extension it was stored under (the core's
// text as given; it may be empty), `code` the core's outcome
// (CurlProxy::PictureOutcome: 0 fetched, -1 failed, or why it was not
// fetched).
struct KXChatImageDidDownload {
    static constexpr std::string_view kName = "chatImageDidDownload";
    std::string uuid;
    std::string type;
    std::int64_t code = 0;
};

// A message of the conversation the chat log shows (the session list hands
// it over instead of counting it).
struct KXNewChatMessage {
    static constexpr std::string_view kName = "kHandleNewMessage";
    KXMessageData message;
};

// A tip line for the conversation the chat log shows.
struct KXNewChatTip {
    static constexpr std::string_view kName = "kHandleNewTips";
    std::string text;
};

// The shown conversation's older page is in its session: the chat pane puts
// it above the shown text when `jid` is the conversation it shows.
struct KXReloadMessageView {
    static constexpr std::string_view kName = "reloadMessageView";
    std::string jid;
};

// The chat header is to show `session` (null: the one it shows, refreshed).
struct KXReflushToolBox {
    static constexpr std::string_view kName = "reflushTooLBox";
    std::shared_ptr<KXSessionItem> session;
};

// Files for the chat pane's conversation, dropped on the log or chosen with
// "Send File": their URLs in the order given.
struct KXSendFiles {
    static constexpr std::string_view kName = "sendFileNotification";
    std::vector<std::string> urls;
};

// The file-transfer window is to be shown.
struct KXShowFileTransferWindow {
    static constexpr std::string_view kName = "showfileTransferWindowNotification";
};

// A picture for the chat input (a finished screen capture); a null image
// inserts nothing.
struct KXInsertInputImage {
    static constexpr std::string_view kName = "insertInputTextImage";
    QImage image;
};

// The capture tool bar's last three buttons (or the capture window's keys):
// the running capture ends with its picture, saves it to a file, or ends
// without a picture.
struct KXScreenCaptureFinished {
    static constexpr std::string_view kName = "finishedScreenCapture";
};
struct KXScreenCaptureSave {
    static constexpr std::string_view kName = "saveScreenCapture";
};
struct KXScreenCaptureCancelled {
    static constexpr std::string_view kName = "cancelScreenCapture";
};
