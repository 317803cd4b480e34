#pragma once
// Files given to the chat pane for sending (dropped on the log or chosen
// with "Send File") go to the main window as "sendFileNotification"
// (KXSendFiles), their URLs in the order given.
#include <string>
#include <vector>

namespace platform {
class NotificationCenter;
}

// Posts the notification on a later turn of the main loop; an empty list
// posts nothing.
void kxPostSendFiles(platform::NotificationCenter& center, std::vector<std::string> paths);
