#pragma once
// The emoticons: 48 ASCII codes with their pictures, one fixed table.
//
// Codes travel in message text (":)", "(H)"); each has a picture named
// "Mazes_Mini_002" to "Mazes_Mini_049" (entry i has the number i + 2) that
// shows its meaning (":)" smiles, ":(" frowns, "(L)" is a heart), given by
// kxEmoticonImage() and shown at 16 x 16 logical pixels. The artwork rests
// on the picture's bottom edge, so a picture set on the text's baseline
// stands in the line as a letter does.
//
// Codes never contain one another, but two can overlap by a character
// (":(H)" holds ":(" and "(H)"), so every scanner goes through the table in
// entry order: ":(" (entry 5) is found before "(H)" (entry 6).
//
// Main thread only: the dictionaries are built on first use without a lock.
#include <QImage>
#include <QString>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

class KXEmoticon {
public:
    KXEmoticon(QString code, QUrl URL, QImage image, QString categoryName);

    // The text code, unique within the table; the key of every lookup.
    const QString& code() const { return m_code; }
    void setCode(QString code) { m_code = std::move(code); }
    // A relative URL whose path is the image name.
    const QUrl& URL() const { return m_URL; }
    void setURL(QUrl URL) { m_URL = std::move(URL); }
    // The image name ("Mazes_Mini_002"): the path of URL().
    QString imageName() const { return m_URL.path(); }
    // Always 16 x 16 logical pixels: setImage() sets the device pixel ratio
    // of a larger picture so that it shows at that size.
    const QImage& image() const { return m_image; }
    void setImage(QImage image);
    // "kx" for every entry of the table.
    const QString& categoryName() const { return m_categoryName; }
    void setCategoryName(QString categoryName) { m_categoryName = std::move(categoryName); }

    // 48 new records in entry order; the pictures are shared per name.
    static std::vector<std::shared_ptr<KXEmoticon>> defualtEmoticons();
    static std::vector<std::shared_ptr<KXEmoticon>> allEmotions();
    // Code to record, built on the first call and then the same object.
    static const std::map<QString, std::shared_ptr<KXEmoticon>>& emotionDictionary();
    // Category to its records in entry order ("kx" only).
    static const std::map<QString, std::vector<std::shared_ptr<KXEmoticon>>>& allEmotionsByCategory();

    // The record for an exact, case-sensitive code; null when there is none.
    static std::shared_ptr<KXEmoticon> emoticonForCode(const QString& code);
    // The first entry whose image name equals name; null when there is none.
    static std::shared_ptr<KXEmoticon> emoticonForImageName(const QString& name);
    // The codes in entry order (the scan order).
    static const std::vector<QString>& codes();

    // The logical size every emoticon picture shows at.
    static constexpr int kPictureSide = 16;

private:
    QString m_code;
    QUrl m_URL;
    QImage m_image;
    QString m_categoryName;
};

// The picture named "Mazes_Mini_002" .. "Mazes_Mini_049": 16 x 16 logical
// pixels at devicePixelRatio (0: the application's, 1 without a display),
// from the pictures of 16 and 32 pixels compiled in. Loaded once per name
// and ratio; a null image for other names.
QImage kxEmoticonImage(const QString& name, qreal devicePixelRatio = 0);
// The image name of entry index ("Mazes_Mini_%03d" of index + 2).
QString kxEmoticonImageName(int index);
