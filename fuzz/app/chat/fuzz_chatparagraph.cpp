// Builds chat-log bubbles from arbitrary bodies and picture lists: never
// crashes, every bubble is one paragraph (no block break survives from the
// body), no piece of a cut exceeds 2000 units or splits a surrogate pair,
// only web and mail links are made, a link whose text reads as another
// host names the one it opens in plain ASCII, and no character reorders a
// line with a link.
//
// Input: one flag byte (bit 0 own message, bits 1-2 chat type), then the
// body and the picture ids separated by NUL bytes, all UTF-8.
#include <QByteArray>
#include <QCoreApplication>
#include <QStringList>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxmessageruns.h"
#include "app/common/kxbiditext.h"

namespace {

KXMessageController& kxFuzzController() {
    static int argc = 1;
    static char name[] = "fuzz_chatparagraph";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
    static KXMessageController* controller = [] {
        // No picture file exists: every id that is a file name gets a placeholder.
        KXChatImageHelper::setAccountFolder(QStringLiteral("/nonexistent-kx-fuzz/"));
        auto* made = new KXMessageController;
        made->setNameLookup([](std::uint64_t, const QString&, const QString&) { return QStringLiteral("name"); });
        return made;
    }();
    return *controller;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1 || size > 200000) return 0;
    KXMessageController& controller = kxFuzzController();
    const QList<QByteArray> parts =
        QByteArray(reinterpret_cast<const char*>(data + 1), qsizetype(size - 1)).split('\0');
    KXMessageController::Bubble bubble;
    bubble.isSelf = data[0] & 1;
    bubble.chatType = (data[0] >> 1) & 3;
    bubble.body = QString::fromUtf8(parts.value(0));
    for (qsizetype i = 1; i < parts.size() && i < 200; ++i) bubble.piclist << QString::fromUtf8(parts[i]);

    int total = 0;
    const auto pieces = KXMessageController::cutPieces(bubble.body, bubble.piclist);
    for (int length : pieces) {
        if (length < 0 || length > KXMessageController::kPieceLength) std::abort();
        if (total > 0 && total < bubble.body.size() && bubble.body.at(total).isLowSurrogate() &&
            bubble.body.at(total - 1).isHighSurrogate())
            std::abort();
        total += length;
    }
    if (total != bubble.body.size()) std::abort();

    const auto links = kxMessageLinks(bubble.body);
    for (const auto& link : links) {
        const QUrl url(link.url);
        if (!kxIsOpenableLink(url)) std::abort();
        // The host a link opens, named where its text reads otherwise, is
        // the URL's as it goes out: ASCII, nothing that reads as another.
        if (link.opensHost.isEmpty()) continue;
        for (const QChar c : link.opensHost)
            if (c.unicode() <= 0x20 || c.unicode() >= 0x7f) std::abort();
        if (!link.opensHost.startsWith(url.host(QUrl::FullyEncoded)) &&
            !link.opensHost.startsWith(QLatin1Char('[') + url.host(QUrl::FullyEncoded) + QLatin1Char(']')))
            std::abort();
    }

    QTextDocument document;
    QTextCursor cursor(&document);
    QStringList placeholders;
    controller.addTextBlockWithMsg(cursor, bubble, &placeholders);
    // Name line (others' group or discussion message), the bubble, the empty last block.
    const int expected = (bubble.chatType != 0 && !bubble.isSelf) ? 3 : 2;
    if (document.blockCount() != expected) std::abort();
    for (const QString& id : placeholders)
        if (!KXChatImageHelper::isPlainPictureId(id)) std::abort();
    // A line with a link reads as what it opens: nothing in it reorders.
    if (!links.empty() && kxHasBidiControl(document.findBlockByNumber(expected - 2).text())) std::abort();
    return 0;
}
