// The emoticon table and its lookups.
#include "app/chat/kxemoticon.h"

#include <algorithm>
#include <array>

namespace {

// Entry order is the scan order; see the header.
const std::array<const char*, 48> kxEmoticonCodeTable = {
    ":)",   ":D",   ":P",   ";)",   ":$",   ":(",   "(H)",   ":S",    ":-O",  ":^(", "8-|",  ":-p",
    ":-@",  ">_<",  ":'(",  "^_*",  "^X^",  "(A)",  "8$",    "U///U", ":-#",  "^o)", "|-)",  "(L)",
    "-_-",  "^*^",  "T_T",  "^D^",  ":Z",   "^S^",  "(K)",   "*_*",   "/o\\", "-o-", "(YX)", "(SS)",
    "^O^",  "(ZM)", "%&",   "@#",   "(mp)", "(O)",  "(F)",   "(G)",   "(JL)", "(M)", "(D)",  "(WS)",
};

}  // namespace

// The picture goes through setImage() so that a new record already has the right pixel ratio.
KXEmoticon::KXEmoticon(QString code, QUrl URL, QImage image, QString categoryName)
    : m_code(std::move(code)), m_URL(std::move(URL)), m_categoryName(std::move(categoryName)) {
    setImage(std::move(image));
}

void KXEmoticon::setImage(QImage image) {
    if (!image.isNull()) {
        // The longer side decides: 32 x 32 pixels get ratio 2 and show at 16 x 16. A null picture
        // is skipped, as its side of 0 would give a ratio of 0.
        const int side = std::max(image.width(), image.height());
        image.setDevicePixelRatio(qreal(side) / kPictureSide);
    }
    m_image = std::move(image);
}

// Pads to three digits: index 0 gives 002 and index 47 gives 049. The index is not checked;
// kxEmoticonImage() answers a name past the table with a null picture.
QString kxEmoticonImageName(int index) {
    return QStringLiteral("Mazes_Mini_%1").arg(index + 2, 3, 10, QLatin1Char('0'));
}

std::vector<std::shared_ptr<KXEmoticon>> KXEmoticon::defualtEmoticons() {
    std::vector<std::shared_ptr<KXEmoticon>> records;
    records.reserve(kxEmoticonCodeTable.size());
    for (std::size_t i = 0; i < kxEmoticonCodeTable.size(); ++i) {
        const QString name = kxEmoticonImageName(int(i));
        // The same name serves as URL and picture key, so imageName() leads back to the picture.
        records.push_back(std::make_shared<KXEmoticon>(QString::fromLatin1(kxEmoticonCodeTable[i]), QUrl(name),
                                                       kxEmoticonImage(name), QStringLiteral("kx")));
    }
    return records;
}

std::vector<std::shared_ptr<KXEmoticon>> KXEmoticon::allEmotions() { return defualtEmoticons(); }

// The records are shared by all callers and can be changed. A setCode() on one would not move its
// key here.
const std::map<QString, std::shared_ptr<KXEmoticon>>& KXEmoticon::emotionDictionary() {
    static const std::map<QString, std::shared_ptr<KXEmoticon>> dictionary = [] {
        std::map<QString, std::shared_ptr<KXEmoticon>> built;
        for (auto& record : allEmotions()) built[record->code()] = record;
        return built;
    }();
    return dictionary;
}

const std::map<QString, std::vector<std::shared_ptr<KXEmoticon>>>& KXEmoticon::allEmotionsByCategory() {
    static const std::map<QString, std::vector<std::shared_ptr<KXEmoticon>>> byCategory = [] {
        // Built from its own call of allEmotions(), so these are not the same objects as in
        // emotionDictionary().
        std::map<QString, std::vector<std::shared_ptr<KXEmoticon>>> built;
        for (auto& record : allEmotions()) built[record->categoryName()].push_back(record);
        return built;
    }();
    return byCategory;
}

std::shared_ptr<KXEmoticon> KXEmoticon::emoticonForCode(const QString& code) {
    const auto& dictionary = emotionDictionary();
    const auto found = dictionary.find(code);
    return found == dictionary.end() ? nullptr : found->second;
}

// Makes a fresh set of records on each call, so the result is a new object, unlike that of
// emoticonForCode(), and should not be compared by pointer.
std::shared_ptr<KXEmoticon> KXEmoticon::emoticonForImageName(const QString& name) {
    for (auto& record : allEmotions()) {
        if (record->imageName() == name) return record;
    }
    return nullptr;
}

// Read straight from the table, so the scan order holds whatever is done to the records.
const std::vector<QString>& KXEmoticon::codes() {
    static const std::vector<QString> all = [] {
        std::vector<QString> built;
        for (const char* code : kxEmoticonCodeTable) built.push_back(QString::fromLatin1(code));
        return built;
    }();
    return all;
}
