/*
 * Finds the links in a chat text and cuts a bubble's piece into styled runs. kxMessageRuns works
 * on a copy in which line breaks are unified and picture ids and emoticon codes shrink to one
 * character each, with two parallel arrays leading back to the attachment and to the place in the
 * piece. Links come from kxMessageLinks on the untouched piece, which filters candidates through
 * kxIsOpenableLink and asks kxLinkOpensHost whether text and target agree. Substitution comes
 * first, then one walk from left to right emits the runs.
 */
#include "app/chat/kxmessageruns.h"

#include <QRegularExpression>

#include <utility>

#include "app/chat/kxchatimagehelper.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxtext.h"

namespace {

constexpr QChar kxRunsLineSeparator(0x2028);
// Stands in the working text for an attachment. One typed in the piece stays text, since the mark
// array, not this character, tells attachments.
constexpr QChar kxRunsObjectCharacter(0xFFFC);

}  // namespace

// Replaces one for one and keeps the length, so an index into the result is also an index into the
// piece; kxMessageRuns relies on this for link ranges. "\r\n" gives two separators.
QString kxLineSeparated(QString text) {
    for (QChar& c : text) {
        const char16_t u = c.unicode();
        if (u == u'\r' || u == u'\n' || u == 0x2029 || u == 0xFDD0 || u == 0xFDD1) c = kxRunsLineSeparator;
    }
    return text;
}

std::vector<KXMessageLink> kxMessageLinks(const QString& text) {
    static const QString kxLinkChars =
        QStringLiteral("[^\\s<>\"'`{}|\\\\^\\x{0}-\\x{1f}\\x{7f}\\x{2028}\\x{2029}\\x{fffc}\\x{fdd0}\\x{fdd1}]");
    // The lookbehind keeps a link from starting in the middle of a word or address, and takes no
    // characters, so group 1 is the whole match.
    static const QRegularExpression pattern(
        QStringLiteral("(?<![\\w@.])((?:https?|ftp)://") + kxLinkChars + QStringLiteral("+|www\\.") + kxLinkChars +
            QStringLiteral("+|[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(?:\\.[A-Za-z0-9-]+)*\\.[A-Za-z]{2,})"),
        QRegularExpression::CaseInsensitiveOption);
    std::vector<KXMessageLink> links;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        QString found = match.captured(1);
        while (!found.isEmpty() && QStringLiteral(".,;:!?)]").contains(found.back())) found.chop(1);
        if (found.isEmpty()) continue;
        QString url = found;
        // A "www." name opens as a page, whatever "@" it holds further on.
        if (found.startsWith(QLatin1String("www."), Qt::CaseInsensitive))
            url = QStringLiteral("http://") + found;
        else if (found.contains(QLatin1Char('@')) && !found.contains(QLatin1String("://")))
            url = QStringLiteral("mailto:") + found;
        const QUrl parsed(url, QUrl::StrictMode);
        if (!parsed.isValid() || !kxIsOpenableLink(parsed)) continue;
        links.push_back({int(match.capturedStart(1)), int(found.size()), url, kxLinkOpensHost(found, parsed)});
    }
    return links;
}

bool kxIsOpenableLink(const QUrl& url) {
    if (!url.isValid()) return false;
    const QString scheme = url.scheme().toLower();
    // A mailto URL has its address in the path and no host, hence a test of its own.
    if (scheme == QLatin1String("mailto")) return url.path().contains(QLatin1Char('@'));
    return (scheme == QLatin1String("http") || scheme == QLatin1String("https") || scheme == QLatin1String("ftp")) &&
           !url.host().isEmpty();
}

QString kxLinkOpensHost(const QString& text, const QUrl& url) {
    if (url.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) return {};
    const QString opened = url.host(QUrl::FullyEncoded);
    // QUrl gives an IPv6 host without brackets; they are put back so that a port can follow:
    // "[::1]:8080".
    QString shown = opened.contains(QLatin1Char(':')) ? QLatin1Char('[') + opened + QLatin1Char(']') : opened;
    if (url.port() != -1) shown += QLatin1Char(':') + QString::number(url.port());

    // The host as a person reads it, with its port.
    const QString scheme = url.scheme() + QLatin1String("://");
    const int start = text.startsWith(scheme, Qt::CaseInsensitive) ? int(scheme.size()) : 0;
    int end = start;
    // Colons inside a bracketed address belong to it, so it is taken whole up to "]".
    if (end < text.size() && text.at(end) == QLatin1Char('[')) {
        const int close = text.indexOf(QLatin1Char(']'), end);
        end = close < 0 ? int(text.size()) : close + 1;
    }
    while (end < text.size()) {
        const QChar c = text.at(end);
        if (!c.isLetterOrNumber() && !c.isMark() && c != QLatin1Char('-') && c != QLatin1Char('.') &&
            c != QLatin1Char(':'))
            break;
        ++end;
    }
    QString host = text.mid(start, end - start);
    // -1 is also what QUrl::port() returns for no port, so the two compare directly.
    int port = -1;
    const int colon = host.lastIndexOf(QLatin1Char(':'));
    // A colon starts a port only right after "]" or, without brackets, when it is the sole one. In
    // "[::1]" the last colon follows another colon, so nothing is cut; "a.org:8080" splits into
    // "a.org" and 8080.
    if (colon >= 0 && (host.startsWith(QLatin1Char('[')) ? host.at(colon - 1) == QLatin1Char(']')
                                                         : host.indexOf(QLatin1Char(':')) == colon)) {
        bool number = false;
        port = host.mid(colon + 1).toInt(&number);
        if (!number) port = -2;  // reads as no port this URL has
        host.truncate(colon);
    }
    // Every character from 0x80 up counts as other, accented Latin letters too: "bücher.de" sets
    // both flags and is reported as "xn--bcher-kva.de" although the hosts match.
    bool latin = false, other = false;
    for (const QChar c : std::as_const(host)) {
        if (c.unicode() >= 0x80) other = true;
        if (c.unicode() < 0x80 && c.isLetter()) latin = true;
    }
    QString read;
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        read = host.mid(1, host.size() - 2).toLower();
    else
        read = QString::fromLatin1(QUrl::toAce(host));
    // An empty `read`, as from a name toAce cannot encode, counts as a different host.
    const bool same = !read.isEmpty() && read.compare(opened, Qt::CaseInsensitive) == 0 && port == url.port();
    return same && !(latin && other) ? QString() : shown;
}

std::vector<KXMessageRun> kxMessageRuns(const QString& piece, const QStringList& piclist,
                                        const std::vector<KXMessageEmoticonCode>& emoticons,
                                        const KXPictureFileLookup& pictureFile) {
    using Kind = KXMessageRun::Kind;
    // The text as characters with, per character, the attachment it stands
    // for (-1: plain) and its place in the piece (for the link ranges).
    std::vector<KXMessageRun> attachments;
    QString work = kxLineSeparated(piece);
    // `work`, `mark` and `origin` must keep the same length, one entry per UTF-16 unit;
    // replaceSpan changes all three together.
    std::vector<int> mark(work.size(), -1);
    std::vector<int> origin(work.size());
    for (int i = 0; i < int(origin.size()); ++i) origin[i] = i;
    const auto links = kxMessageLinks(piece);

    auto plainSpan = [&](int from, int length) {
        for (int i = from; i < from + length; ++i)
            if (mark[i] >= 0) return false;
        return true;
    };
    // Needs a length of at least 1. For 5 characters at 3, entries 4 to 7 go, entry 3 becomes the
    // attachment, and the text after it sits at 4 with origin 8.
    auto replaceSpan = [&](int from, int length, KXMessageRun attachment) {
        work.replace(from, length, kxRunsObjectCharacter);
        mark.erase(mark.begin() + from + 1, mark.begin() + from + length);
        origin.erase(origin.begin() + from + 1, origin.begin() + from + length);
        mark[from] = int(attachments.size());
        attachments.push_back(std::move(attachment));
    };

    // Pictures go before emoticons, so a code that occurs inside an id cannot break the id up. An
    // id listed twice takes its next occurrence.
    for (const QString& id : piclist) {
        if (!KXChatImageHelper::isPlainPictureId(id)) continue;  // stays text
        int at = work.indexOf(id);
        while (at >= 0 && !plainSpan(at, id.size())) at = work.indexOf(id, at + 1);
        if (at < 0) continue;
        KXMessageRun picture;
        picture.pictureId = id;
        // An empty lookup function counts as no file found.
        if (const auto path = pictureFile ? pictureFile(id) : std::nullopt) {
            picture.kind = Kind::Picture;
            picture.path = *path;
        } else {
            picture.kind = Kind::Placeholder;
        }
        replaceSpan(at, id.size(), std::move(picture));
    }
    for (const auto& emoticon : emoticons) {
        // An empty code would match everywhere and give replaceSpan a length of 0.
        if (emoticon.code.isEmpty()) continue;
        // The replaced code is now one character, so at + 1 is right behind it: ":):)" gives two
        // emoticons.
        for (int at = work.indexOf(emoticon.code); at >= 0; at = work.indexOf(emoticon.code, at + 1)) {
            if (!plainSpan(at, emoticon.code.size())) continue;
            KXMessageRun run;
            run.kind = Kind::Emoticon;
            run.code = emoticon.code;
            run.imageName = emoticon.imageName;
            replaceSpan(at, emoticon.code.size(), std::move(run));
        }
    }

    // A space beside a picture becomes the break that puts the picture on a
    // line of its own (below).
    for (int i = 0; i < int(work.size()); ++i) {
        if (mark[i] < 0 || attachments[mark[i]].kind == Kind::Emoticon) continue;
        for (const int side : {i - 1, i + 1})
            if (side >= 0 && side < int(work.size()) && mark[side] < 0 && work.at(side) == QLatin1Char(' '))
                work[side] = kxRunsLineSeparator;
    }

    // Runs of plain characters share a link (or none); each attachment is
    // one run.
    std::vector<KXMessageRun> runs;
    // Takes an index into the piece. The pointers stay valid because `links` no longer changes,
    // and comparing them keeps adjoining links apart.
    auto linkAt = [&](int originalIndex) -> const KXMessageLink* {
        for (const auto& link : links)
            if (originalIndex >= link.start && originalIndex < link.start + link.length) return &link;
        return nullptr;
    };
    int i = 0;
    const int size = int(work.size());
    // A picture stands on a line of its own: wrapped to the next line after
    // text, it made the text's line as tall as itself.
    bool lineStart = true;
    auto breakLine = [&] {
        KXMessageRun lineBreak;
        lineBreak.kind = Kind::Break;
        lineBreak.text = QString(kxRunsLineSeparator);
        runs.push_back(std::move(lineBreak));
        lineStart = true;
    };
    while (i < size) {
        if (mark[i] >= 0) {
            const KXMessageRun& attachment = attachments[mark[i]];
            const bool ownLine = attachment.kind != Kind::Emoticon;
            if (ownLine && !lineStart) breakLine();
            runs.push_back(attachment);
            lineStart = false;
            // Sets lineStart, so a picture directly after this one adds no second Break.
            if (ownLine && i + 1 < size && work.at(i + 1) != kxRunsLineSeparator) breakLine();
            ++i;
            continue;
        }
        // An emoticon inside a link splits it into several Link runs, each with the full URL.
        const KXMessageLink* link = linkAt(origin[i]);
        int end = i + 1;
        while (end < size && mark[end] < 0 && linkAt(origin[end]) == link) ++end;
        KXMessageRun run;
        run.kind = link ? Kind::Link : Kind::Text;
        if (link) run.url = link->url;
        // In a line with a link, what a person reads of it (and around it)
        // is what opens: no character reorders the text.
        run.text = links.empty() ? work.mid(i, end - i) : kxVisibleBidi(work.mid(i, end - i));
        runs.push_back(std::move(run));
        // After the link's last character, the host it opens when its text
        // reads as another.
        if (link && !link->opensHost.isEmpty() && origin[end - 1] == link->start + link->length - 1) {
            KXMessageRun host;
            host.kind = Kind::LinkHost;
            host.text = QLatin1Char(' ') + QString::fromStdString(KXFormat::format(kxText("link opens %@"),
                                                                                   {link->opensHost.toStdString()}));
            host.url = link->url;
            runs.push_back(std::move(host));
        }
        // Holds after a LinkHost run too: a link's last character is never a separator, so a
        // picture that follows gets its Break.
        lineStart = work.at(end - 1) == kxRunsLineSeparator;
        i = end;
    }
    return runs;
}
