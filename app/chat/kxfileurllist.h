#pragma once
// Files to send as the object of "sendFileNotification": local paths in the
// order the user gave them (dropped or chosen).
#include <string>
#include <utility>
#include <vector>

#include "platform/object.h"

class KXFileURLList : public platform::Object {
public:
    explicit KXFileURLList(std::vector<std::string> paths) : m_paths(std::move(paths)) {}
    const std::vector<std::string>& paths() const { return m_paths; }

private:
    std::vector<std::string> m_paths;
};

// Posts "sendFileNotification" with the paths on a later turn of the main
// loop; an empty list posts nothing.
namespace platform {
class NotificationCenter;
}
void kxPostSendFiles(platform::NotificationCenter& center, std::vector<std::string> paths);
