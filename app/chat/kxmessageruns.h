#pragma once
// A chat-log bubble's text as runs: what the log builder
// (kxmessagecontroller.h) places one after another into a bubble
// paragraph, each with its style (kxmessagelogstyle.h). Made from the piece
// of a body alone, without a document.
//
// How a piece becomes runs:
//  1. Every character a document would take as a block break ("\r", "\n",
//     U+2029, U+FDD0, U+FDD1) becomes U+2028, so a piece stays one
//     paragraph.
//  2. Links are found in the piece as it came (kxMessageLinks).
//  3. Each id of the picture list that is a plain file name stands for its
//     picture at its first occurrence that is still text: the file when
//     the lookup finds one (Picture), else the placeholder (Placeholder).
//     An id that is not a plain file name, and a further occurrence of one,
//     stay text.
//  4. Each emoticon code, in the table's order, at every occurrence that is
//     still text (":(" before "(H)": ":(H)" is ":(" and "H)").
//  5. A picture or placeholder stands on a line of its own: a space beside
//     it becomes U+2028, a Break goes before it when text stands before it
//     on its line, and after it when a character other than U+2028 follows.
//     Emoticons stay in the line.
//  6. The characters between attachments are Text runs, cut where a link
//     starts or ends (Link runs, with their URL). When the piece holds a
//     link, every Text and Link run shows its directional formatting
//     characters as their code points (kxbiditext.h): the line reads as
//     what its link opens.
//  7. A link whose text reads as another host than the one it opens
//     (kxLinkOpensHost) is followed by a LinkHost run naming that host.
// An empty piece has no runs.
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <optional>
#include <vector>

// An emoticon code and its image name ("Mazes_Mini_002").
struct KXMessageEmoticonCode {
    QString code;
    QString imageName;
};

// A link of a text: its range and the URL it opens.
struct KXMessageLink {
    int start = 0;
    int length = 0;
    QString url;
    // The host it opens, when its text reads as another (kxLinkOpensHost).
    QString opensHost;
};

struct KXMessageRun {
    enum class Kind {
        Text,         // characters of the piece (with its U+2028 line breaks)
        Link,         // characters of a link
        Emoticon,     // one emoticon
        Picture,      // a picture the account's folder holds
        Placeholder,  // a picture not there (yet)
        Break,        // a U+2028 that sets a picture on a line of its own
        LinkHost,     // after a link: " (opens <host>)", the host its text does not read as
    };
    Kind kind = Kind::Text;
    // Text, Link, Break and LinkHost: the characters the log shows (Break:
    // U+2028).
    QString text;
    // Link: the URL it opens.
    QString url;
    // Emoticon: its code and image name.
    QString code;
    QString imageName;
    // Picture: the file's path.
    QString path;
    // Picture and Placeholder: the picture id.
    QString pictureId;

    // Emoticon, Picture and Placeholder: one character of the paragraph.
    bool isAttachment() const { return kind == Kind::Emoticon || kind == Kind::Picture || kind == Kind::Placeholder; }
    bool operator==(const KXMessageRun&) const = default;
};

// The path of the picture file of a picture id, none when there is none.
using KXPictureFileLookup = std::function<std::optional<QString>(const QString& pictureId)>;

// The runs of one bubble's piece (above).
std::vector<KXMessageRun> kxMessageRuns(const QString& piece, const QStringList& piclist,
                                        const std::vector<KXMessageEmoticonCode>& emoticons,
                                        const KXPictureFileLookup& pictureFile);

// Every block-break character as U+2028.
QString kxLineSeparated(QString text);

// Link ranges (start, length, URL) of `text`: http, https and ftp URLs,
// "www." names (opening as http) and e-mail addresses (as mailto), without
// the punctuation that ends a sentence; only openable ones.
std::vector<KXMessageLink> kxMessageLinks(const QString& text);
// True for the links a click may open: http, https and ftp URLs with a
// host, and mailto addresses.
bool kxIsOpenableLink(const QUrl& url);
// The host `url` opens when its link text `text` reads as another, empty
// when it reads as that host (and for mail addresses). A person reads the
// host from after "scheme://" (or the start of a "www." name) up to the
// first character that is not a letter, digit, mark, "-", "." or the ":" of
// a port: a user before "@" ("www.example.org@127.0.0.1"), a slash drawn
// by another character (U+2215 DIVISION SLASH, U+2044 FRACTION SLASH) and
// a host written otherwise (a number, "0x7f.1") read as another host than
// the one that opens; so does a host that mixes other letters with Latin
// ones. The host is given as it goes out: ASCII, international names as
// "xn--" labels, with the port when the link gives one.
QString kxLinkOpensHost(const QString& text, const QUrl& url);
