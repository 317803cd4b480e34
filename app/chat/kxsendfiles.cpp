#include "app/chat/kxsendfiles.h"

#include "app/common/kxnotificationobjects.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"

void kxPostSendFiles(platform::NotificationCenter& center, std::vector<std::string> paths) {
    if (paths.empty()) return;
    auto list = KXFileURLListObject::fromPaths(paths);
    platform::MainLoop::instance().post([&center, list] { center.post("sendFileNotification", list); });
}
