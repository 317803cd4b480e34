#include "app/chat/kxsendfiles.h"

#include "app/chat/kxchatnotices.h"
#include "app/common/kxnotificationobjects.h"
#include "platform/mainloop.h"
#include "platform/notice.h"
#include "platform/notificationcenter.h"

void kxPostSendFiles(platform::NotificationCenter& center, std::vector<std::string> paths) {
    if (paths.empty()) return;
    KXSendFiles files{KXFileURLListObject::fromPaths(paths)->urls()};
    platform::MainLoop::instance().post([&center, files] { platform::post(center, files); });
}
