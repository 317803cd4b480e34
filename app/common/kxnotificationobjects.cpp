#include "app/common/kxnotificationobjects.h"

#include <QString>
#include <QUrl>

std::shared_ptr<KXFileURLListObject> KXFileURLListObject::fromPaths(const std::vector<std::string>& paths) {
    std::vector<std::string> urls;
    urls.reserve(paths.size());
    for (const std::string& path : paths)
        urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)).toString(QUrl::FullyEncoded).toStdString());
    return std::make_shared<KXFileURLListObject>(std::move(urls));
}
