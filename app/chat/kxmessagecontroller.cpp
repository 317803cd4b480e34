#include "app/chat/kxmessagecontroller.h"

#include <QAbstractTextDocumentLayout>
#include <QCache>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QHash>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocumentFragment>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/chat/kxchatimagehelper.h"
#include "app/chat/kxemoticon.h"
#include "app/chat/kxmessagelogstyle.h"
#include "app/chat/kxmessageruns.h"
#include "app/chat/kxpictureloader.h"
#include "app/common/kxbiditext.h"
#include "app/common/kxformat.h"
#include "app/common/kxguard.h"
#include "app/common/kxnotificationobjects.h"
#include "app/common/kxsendername.h"
#include "app/common/kxtext.h"
#include "app/storage/services/kxmessageservice.h"
#include "app/storage/services/kxservicecenter.h"
#include "core/bridge/globalconfig.h"
#include "core/bridge/xmppproxy.h"
#include "core/model/discussmember.h"
#include "core/model/discussnode.h"
#include "core/model/groupmember.h"
#include "core/model/groupnode.h"
#include "platform/mainloop.h"
#include "platform/notice.h"

namespace {

constexpr QChar kxLogLineSeparator(0x2028);
constexpr QChar kxLogObjectCharacter(0xFFFC);
// Seconds from 1970-01-01 to 2001-01-01, the reference of platform::Date.
constexpr qint64 kxLogReferenceOffset = 978307200;
// Picture ids longer than this are not kept whole by the cut (ids are UUID
// texts of 36 units), and the cut never moves back further than this.
constexpr int kxLogLongestKeptToken = 128;
constexpr int kxLogLongestCutWalk = 256;

QString kxLogText(const std::optional<std::string>& text) { return text ? QString::fromStdString(*text) : QString(); }

// The longest side a picture is decoded at before a view has said how
// large it shows it.
constexpr int kxLogUnfittedPictureSide = 2048;

// The size a picture of `own` size is decoded at for `pixels` (its own size
// when larger; when not valid, its own size within kxLogUnfittedPictureSide).
QSize kxLogDecodeSize(const QSize& own, QSize pixels) {
    if (!own.isValid() || own.isEmpty()) return pixels;
    if (!pixels.isValid() || pixels.isEmpty())
        pixels =
            own.scaled(own.boundedTo(QSize(kxLogUnfittedPictureSide, kxLogUnfittedPictureSide)), Qt::KeepAspectRatio);
    return pixels.boundedTo(own).expandedTo(QSize(1, 1));
}

// What a picture shows while it decodes: a pale surface of its size.
QImage kxLogDecodingImage() {
    static const QImage image = [] {
        QImage pale(1, 1, QImage::Format_RGB32);
        pale.fill(QColor(0xee, 0xef, 0xf1));
        return pale;
    }();
    return image;
}

// The pictures the logs hold decoded, by file and decoded size, the least
// recently drawn dropped first past this many bytes: a long log's pictures
// are decoded again when they come back into view instead of all staying
// in memory (200 camera pictures in a wide log held some 450 MiB). A
// picture not drawn for two minutes goes when the next one is decoded: a
// chat open all day otherwise kept every picture it had shown, up to the
// bound.
constexpr qsizetype kxLogHeldPictureBytes = qsizetype(64) << 20;
constexpr qint64 kxLogHeldPictureMs = 2 * 60 * 1000;

class KXLogHeldPictures {
public:
    const QImage* find(const QString& key) {
        const QImage* image = m_cache.object(key);
        if (image)
            m_drawn.insert(key, now());
        else
            m_drawn.remove(key);
        return image;
    }
    void insert(const QString& key, const QImage& image) {
        const qint64 at = now();
        for (auto it = m_drawn.begin(); it != m_drawn.end();) {
            if (at - it.value() > kxLogHeldPictureMs) {
                m_cache.remove(it.key());
                it = m_drawn.erase(it);
            } else {
                ++it;
            }
        }
        if (m_cache.insert(key, new QImage(image), std::max<qsizetype>(1, image.sizeInBytes())))
            m_drawn.insert(key, at);
    }
    // Some held size of the picture in `path` (shown scaled while the size
    // asked for decodes), null when none.
    QImage anySizeOf(const QString& path) {
        const auto found = m_lastByPath.constFind(path);
        if (found == m_lastByPath.constEnd()) return {};
        const QImage* image = m_cache.object(*found);
        return image ? *image : QImage();
    }
    void rememberPath(const QString& path, const QString& key) { m_lastByPath.insert(path, key); }
    qsizetype bytes() const { return m_cache.totalCost(); }
    void setClock(std::function<qint64()> clock) { m_clock = std::move(clock); }

private:
    qint64 now() const {
        if (m_clock) return m_clock();
        static const QElapsedTimer started = [] {
            QElapsedTimer timer;
            timer.start();
            return timer;
        }();
        return started.elapsed();
    }

    QCache<QString, QImage> m_cache{kxLogHeldPictureBytes};
    QHash<QString, qint64> m_drawn;        // when each was last drawn
    QHash<QString, QString> m_lastByPath;  // the key decoded last for each file
    std::function<qint64()> m_clock;
};

KXLogHeldPictures& kxLogHeldPictures() {
    static KXLogHeldPictures held;
    return held;
}

// The log's documents: pictures decode off the main thread within the bounds
// of kxpictureloader.h, at the size the view shows them (never as the file
// holds them). Until a picture has decoded it shows as a pale surface of its
// size (or another size of it, scaled), and its arrival repaints the log
// without laying it out again; a picture beyond the bounds shows the
// too-large frame, one its decoder refused the frame saying why (laid out
// again at the frame's size, in whichever log shows it next), one that is
// gone the placeholder; emoticon pictures come from the emoticon table's
// images.
class KXMessageLogDocument : public QTextDocument {
public:
    using QTextDocument::QTextDocument;

    // The size the picture of resource `name` is decoded at from now on.
    void setPictureSize(const QUrl& name, const QSize& pixels) { m_pictureSizes.insert(name.toString(), pixels); }

protected:
    // Asked on every paint of a picture (nothing is added as a resource). A
    // null answer would have Qt read the file itself.
    QVariant loadResource(int type, const QUrl& name) override {
        if (type != QTextDocument::ImageResource) return QTextDocument::loadResource(type, name);
        if (name.scheme() == QLatin1String("kxemoticon")) {
            QImage image = kxEmoticonImage(name.path());
            if (image.isNull()) image = KXChatImageHelper::placeholderImage();
            return image;
        }
        if (name.scheme() == QLatin1String("kxnotfetched")) {
            const QImage notFetched = KXChatImageHelper::notFetchedImage(name.path().toLongLong());
            return notFetched.isNull() ? KXChatImageHelper::placeholderImage() : notFetched;
        }
        if (!name.isLocalFile()) return KXChatImageHelper::placeholderImage();
        const QString path = name.toLocalFile();
        const KXPictureInfo info = kxPictureInfo(path);
        if (info.refusedByDecoder) refitRefused(path);
        const QImage refusal = KXChatImageHelper::refusalImage(info.state);
        if (!refusal.isNull()) return refusal;
        if (info.state != KXPictureInfo::State::Ok) return KXChatImageHelper::placeholderImage();
        const QSize pixels = kxLogDecodeSize(info.size, m_pictureSizes.value(name.toString()));
        const QString key = QStringLiteral("%1@%2x%3").arg(name.toString()).arg(pixels.width()).arg(pixels.height());
        KXLogHeldPictures& held = kxLogHeldPictures();
        if (const QImage* image = held.find(key)) return *image;
        if (m_failed.contains(key)) return KXChatImageHelper::placeholderImage();
        // Painted again while it decodes: still one answer, one repaint.
        // A new size replaces the one asked for before (the decoder drops it).
        if (m_decoding.value(path) != key) {
            m_decoding.insert(path, key);
            KXPictureDecoder::shared().decode(path, pixels, this, [this, key, path](const QImage& image) {
                if (m_decoding.value(path) == key) m_decoding.remove(path);
                if (image.isNull()) {
                    m_failed.insert(key);
                } else {
                    kxLogHeldPictures().insert(key, image);
                    kxLogHeldPictures().rememberPath(path, key);
                }
                // A repaint of the view, not a layout: the picture's size is
                // in its format already. A document without a layout is shown
                // nowhere (and making one would lay it out).
                if (auto* layout = findChild<QAbstractTextDocumentLayout*>(QString(), Qt::FindDirectChildrenOnly))
                    emit layout->update(QRectF(0, 0, 1e9, 1e9));
            });
        }
        const QImage other = held.anySizeOf(path);
        return other.isNull() ? kxLogDecodingImage() : other;
    }

private:
    // A picture laid out at its own size whose decoder then refused it: laid
    // out again at its frame's size once this paint is done (a document is
    // not changed while it is drawn).
    void refitRefused(const QString& path) {
        if (m_refitted.contains(path)) return;
        m_refitted.insert(path);
        QMetaObject::invokeMethod(
            this, [this, path] { KXMessageController::refitPictures(*this, path); }, Qt::QueuedConnection);
    }

    QHash<QString, QSize> m_pictureSizes;  // by resource name, in device pixels
    QSet<QString> m_failed;                // decoded to nothing, by key
    QHash<QString, QString> m_decoding;    // the key asked of the decoder, by file
    QSet<QString> m_refitted;              // refused pictures laid out again, by file
};

// Writes one paragraph in front of the block that starts at the cursor (at
// the end of the log: the empty last block), leaving the cursor at the
// start of that block again. The split copies the block's own formats to
// both halves, so the block after keeps its own.
void kxLogWriteParagraph(QTextCursor& cursor, const QTextBlockFormat& blockFormat,
                         const QTextCharFormat& blockCharFormat, const std::function<void(QTextCursor&)>& fill) {
    const QTextBlock block = cursor.block();
    const int position = cursor.position();
    cursor.insertBlock(block.blockFormat(), block.charFormat());
    cursor.setPosition(position);
    cursor.setBlockFormat(blockFormat);
    cursor.setBlockCharFormat(blockCharFormat);
    fill(cursor);
    cursor.setPosition(cursor.block().next().position());
}

// Puts the "not sent yet" mark at the end of an own bubble paragraph, on a
// line of its own, or takes it away; answers whether anything changed.
bool kxLogSetPendingMark(QTextDocument& document, const QTextBlock& block, bool pending) {
    constexpr int markProperty = KXMessageController::kPendingMarkProperty;
    int from = -1, to = -1;
    for (auto it = block.begin(); !it.atEnd(); ++it) {
        const QTextFragment fragment = it.fragment();
        if (!fragment.charFormat().boolProperty(markProperty)) continue;
        if (from < 0) from = fragment.position();
        to = fragment.position() + fragment.length();
    }
    if (pending == (from >= 0)) return false;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    if (pending) {
        cursor.setPosition(block.position() + block.length() - 1);
        cursor.insertText(QString(kxLogLineSeparator) + QString::fromStdString(kxText("not sent yet")),
                          KXMessageLogStyle::pendingMark());
    } else {
        cursor.setPosition(from);
        cursor.setPosition(to, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
    }
    cursor.endEditBlock();
    return true;
}

// Puts the mark of a cut body at the end of its last bubble paragraph, on a
// line of its own.
void kxLogAppendCutMark(QTextDocument& document, const QTextBlock& block, qint64 leftOut) {
    const QTextCharFormat format =
        KXMessageLogStyle::cutMark(block.blockFormat().intProperty(KXMessageController::kKindProperty));
    const std::string text =
        KXFormat::format(kxText("[%@ more characters of this message are not shown here]"), {std::to_string(leftOut)});
    QTextCursor cursor(&document);
    cursor.setPosition(block.position() + block.length() - 1);
    cursor.insertText(QString(kxLogLineSeparator) + QString::fromStdString(text), format);
}

bool kxLogSpanMatches(const QString& text, int start, const QString& token) {
    return start >= 0 && start + token.size() <= text.size() &&
           QStringView(text).mid(start, token.size()) == QStringView(token);
}

// Whether a picture id's shape (a UUID text, 8-4-4-4-12 hexadecimal digits)
// stands in `text` at `start`: one past the bound of ids taken stays text,
// and the cut keeps it whole too.
constexpr int kxLogIdLength = 36;
bool kxLogIdShapedAt(const QString& text, int start) {
    if (start < 0 || start + kxLogIdLength > text.size()) return false;
    for (int i = 0; i < kxLogIdLength; ++i) {
        const char16_t c = text.at(start + i).unicode();
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        const bool hex = (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
        if (dash ? c != u'-' : !hex) return false;
    }
    return true;
}

// The name of a sender: a contact's roster name, else the nick in the group
// or discussion the core holds.
QString kxLogMemberNick(std::uint64_t chatType, const QString& chatJid, const QString& senderJid) {
    const std::string group = chatJid.toStdString(), sender = senderJid.toStdString();
    // A contact under the roster's name, as in the session rows and banners.
    std::optional<std::string> nick = kxContactName(XmppProxy::instance()->findUserNode(sender));
    if (!nick && chatType == 1) {
        if (auto discussion = XmppProxy::instance()->findDiscussion(group))
            if (auto member = discussion->member(sender)) nick = member->nick();
    } else if (!nick && chatType == 2) {
        if (auto found = XmppProxy::instance()->findGroup(group))
            if (auto member = found->member(sender)) nick = member->nick();
    }
    return nick ? QString::fromStdString(*nick) : QString();
}

}  // namespace

// ---------------------------------------------------------------------------

KXMessageController::KXMessageController(QObject* parent) : QObject(parent), m_document(makeDocument()) {
    auto& centre = platform::NotificationCenter::defaultCenter();
    auto alive = std::weak_ptr<bool>(m_alive);
    m_observers.push_back(platform::observe<KXNewChatMessage>(centre, [this, alive](const KXNewChatMessage& notice) {
        if (alive.lock()) handleNewMessage(notice);
    }));
    m_observers.push_back(platform::observe<KXNewChatTip>(centre, [this, alive](const KXNewChatTip& notice) {
        if (alive.lock()) handleNewTips(notice);
    }));
    m_observers.push_back(
        platform::observe<KXChatImageDidDownload>(centre, [this, alive](const KXChatImageDidDownload& notice) {
            if (alive.lock()) handleChatImageDidDownload(notice);
        }));
    m_observers.push_back(
        platform::observe<KXHistoryPageDidLoad>(centre, [this, alive](const KXHistoryPageDidLoad& notice) {
            if (alive.lock()) handleLoadHistoryMessageDidSuccess(notice);
        }));
    m_observers.push_back(platform::observe<KXUnconfirmedLinesDidChange>(
        centre, [this, alive](const KXUnconfirmedLinesDidChange& notice) {
            if (alive.lock()) handleUnconfirmedLinesDidChange(notice);
        }));
}

KXMessageController::~KXMessageController() {
    for (auto token : m_observers) platform::NotificationCenter::defaultCenter().removeObserver(token);
    if (m_view) m_view->showDocument(nullptr);
}

std::unique_ptr<QTextDocument> KXMessageController::makeDocument() const {
    auto document = std::make_unique<KXMessageLogDocument>();
    document->setUndoRedoEnabled(false);
    // Text of scripts that need no shaping (Latin, CJK) is laid out without
    // it: a long log shown again lays out every paragraph, and shaping was
    // most of that time. Scripts that need shaping are still shaped.
    QFont font = document->defaultFont();
    font.setStyleStrategy(QFont::PreferNoShaping);
    document->setDefaultFont(font);
    return document;
}

void KXMessageController::setChattingView(KXMessageLogView* view) {
    if (m_view == view) return;
    if (m_view) m_view->showDocument(nullptr);
    m_view = view;
    if (m_view) m_view->showDocument(m_document.get());
}

void KXMessageController::replaceDocument(std::unique_ptr<QTextDocument> document) {
    auto old = std::move(m_document);
    m_document = std::move(document);
    if (m_view) m_view->showDocument(m_document.get());
    old.reset();
}

// ---- the pane's operations ----

void KXMessageController::clearAllMessage() {
    replaceDocument(makeDocument());
    m_placeholderIds.clear();
    lookAtPlaceholders();
    m_heldMessages = 0;
    if (m_view) m_view->clearSelectedImage();
    m_lastMsgDateTime.reset();
    // The oldest handed out: they come again with the next pages.
    handBack(int(m_olderWaiting.size()));
    m_olderWaiting.clear();
}

void KXMessageController::loadHistoryMessage(const KXMessageData& message, const QString& jid, std::uint64_t) {
    placeMessage(message, jid);
    trimOldestMessages();
}

void KXMessageController::addMessage(const KXMessageData& message) {
    placeMessage(message, kxLogText(message.jid()));
    trimOldestMessages();
    scrollToBottom();
}

void KXMessageController::addMessageProptips(const QString& text) {
    QTextCursor cursor(m_document.get());
    cursor.movePosition(QTextCursor::End);
    const QTextCharFormat format = KXMessageLogStyle::tipRow();
    cursor.beginEditBlock();
    kxLogWriteParagraph(cursor, KXMessageLogStyle::rowParagraph(), format,
                        [&](QTextCursor& c) { c.insertText(kxLineSeparated(text), format); });
    cursor.endEditBlock();
}

qsizetype KXMessageController::heldPictureBytes() { return kxLogHeldPictures().bytes(); }

void KXMessageController::setHeldPictureClock(std::function<qint64()> clock) {
    kxLogHeldPictures().setClock(std::move(clock));
}

void KXMessageController::scrollToBottom() {
    if (!m_view || m_document->isEmpty()) return;
    m_view->scrollToPosition(std::max(0, m_document->characterCount() - 1));
}

// ---- notifications ----

void KXMessageController::handleNewMessage(const KXNewChatMessage& notice) { addMessage(notice.message); }

void KXMessageController::handleNewTips(const KXNewChatTip& notice) {
    addMessageProptips(QString::fromStdString(notice.text));
}

void KXMessageController::handleChatImageDidDownload(const KXChatImageDidDownload& notice) {
    const QString uuid = QString::fromStdString(notice.uuid);
    // Only an id with a placeholder in the shown log changes anything here;
    // parked logs swap theirs when they come back.
    if (!m_placeholderIds.contains(uuid)) return;
    // Not fetched for good: the placeholder says why.
    const bool notFetched = !KXChatImageHelper::notFetchedImage(notice.code).isNull();
    const std::optional<QString> type = QString::fromStdString(notice.type);
    const auto path = notFetched ? std::nullopt : KXChatImageHelper::getLocalChatImageFilePathWithUUID(uuid, type);
    if (!path && !notFetched) return;
    // The picture is taller than its placeholder: a log that showed its end
    // still shows it, the whole picture.
    const bool showedEnd = m_view && m_view->showsEnd();
    if (path)
        replacePlaceholders(*m_document, uuid, *path);
    else
        swapPlaceholders(*m_document, uuid, [&notice](const QTextImageFormat& placeholder) {
            return KXMessageLogStyle::notFetchedPicture(placeholder, notice.code);
        });
    m_placeholderIds.remove(uuid);
    if (showedEnd) scrollToBottom();
}

void KXMessageController::handleLoadHistoryMessageDidSuccess(const KXHistoryPageDidLoad& notice) {
    if (QString::fromStdString(notice.jid) != m_chatWithjid) return;
    if (m_view && m_view->isRefreshing())
        m_view->stopRefreshing();  // the view reports the stop: refreshingDidStop
    else
        postReload();
}

void KXMessageController::handleUnconfirmedLinesDidChange(const KXUnconfirmedLinesDidChange& notice) {
    QSet<QString> pending;
    for (const std::string& id : notice.pending) pending.insert(QString::fromStdString(id));
    m_pending = std::move(pending);
    markPendingLines(*m_document, *m_pending);
}

const QSet<QString>& KXMessageController::pendingLines() {
    if (!m_pending) {
        if (m_pendingSource) {
            m_pending = m_pendingSource();
        } else {
            QSet<QString> pending;
            for (const auto& id : XmppProxy::instance()->pendingLines()) pending.insert(QString::fromStdString(id));
            m_pending = std::move(pending);
        }
    }
    return *m_pending;
}

int KXMessageController::markPendingLines(QTextDocument& document, const QSet<QString>& pending) {
    int changed = 0;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        const QString id = block.blockFormat().stringProperty(kMessageIdProperty);
        if (!id.isEmpty()) changed += kxLogSetPendingMark(document, block, pending.contains(id)) ? 1 : 0;
    }
    return changed;
}

void KXMessageController::refreshingDidStart() {
    // What an open or a page left unbuilt comes first, without the history.
    if (!m_olderWaiting.empty()) {
        showOlderWaiting();
        if (m_view) m_view->stopRefreshing();
        return;
    }
    if (m_historyLoader) {
        m_historyLoader(m_chatWithjid, m_chatType);
        return;
    }
    auto* service = KXServiceCenter::defualtCenter().getService<KXMessageService>();
    const std::string jid = m_chatWithjid.toStdString();
    switch (m_chatType) {
    case 0: service->loadHistoryMessageWithJid(jid, 15, [](std::vector<KXMessageData>) {}); break;
    case 1: service->loadDissGroupHistoryMessageWithJid(jid, 15, [](std::vector<KXMessageData>) {}); break;
    case 2: service->loadGroupHistoryMessageWithJid(jid, 15, [](std::vector<KXMessageData>) {}); break;
    default: break;
    }
}

void KXMessageController::refreshingDidStop() { postReload(); }

void KXMessageController::postReload() {
    // Later, so that every other observer of the page has run first.
    const std::string jid = m_chatWithjid.toStdString();
    platform::MainLoop::instance().post(
        [jid] { platform::post(platform::NotificationCenter::defaultCenter(), KXReloadMessageView{jid}); });
}

// ---- building ----

void KXMessageController::appendMessage(const KXMessageData& message, const QString& chatJid, QTextCursor& cursor,
                                        QSet<QString>* ids) {
    const int messageStart = cursor.position();
    if (message.msgCreateTime()) appendDateRow(*message.msgCreateTime(), cursor);
    Bubble bubble;
    bubble.chatType = message.chatType();
    bubble.isSelf = message.isSendFromSelf();
    bubble.senderJid = kxLogText(message.senderjid());
    bubble.senderName = kxLogText(message.fromUsrName());
    bubble.chatJid = chatJid;
    const ShownBody shown = shownBody(message.msgContent() ? std::string_view(*message.msgContent()) : "");
    const QString& body = shown.text;
    QStringList missing;
    if (message.messageType() == KXMessageData::TooLarge) {
        // A line dropped for its size: kx's own words in its place, a row of
        // the log rather than the sender's bubble.
        const QTextCharFormat format = KXMessageLogStyle::tipRow();
        kxLogWriteParagraph(cursor, KXMessageLogStyle::rowParagraph(), format,
                            [&](QTextCursor& c) { c.insertText(kxLineSeparated(body), format); });
    } else {
        // Only the pictures of the part shown, as many as a real line names.
        const QStringList pictures = KXChatImageHelper::shownPictureIds(body, message.piclist());
        int start = 0;
        for (int length : cutPieces(body, pictures)) {
            bubble.body = body.mid(start, length);
            start += length;
            // A bubble walks the pictures it holds.
            bubble.piclist.clear();
            for (const QString& id : pictures)
                if (bubble.body.contains(id)) bubble.piclist << id;
            addTextBlockWithMsg(cursor, bubble, &missing);
        }
        if (ids)
            for (const QString& id : std::as_const(missing)) ids->insert(id);
        if (shown.leftOut > 0) kxLogAppendCutMark(*cursor.document(), cursor.block().previous(), shown.leftOut);
    }
    // The user's own message carries its id on its last bubble, where the
    // mark of a line not yet sent goes.
    const QString id = kxLogText(message.msgID());
    if (bubble.isSelf && !id.isEmpty()) {
        const QTextBlock last = cursor.block().previous();
        QTextBlockFormat withId;
        withId.setProperty(kMessageIdProperty, id);
        QTextCursor(last).mergeBlockFormat(withId);
        if (pendingLines().contains(id)) kxLogSetPendingMark(*cursor.document(), last, true);
    }
    // Marked where it starts, so that the log can let it go whole, with
    // what a held line is placed by.
    QTextCursor mark(cursor.document());
    mark.setPosition(messageStart);
    QTextBlockFormat marked;
    marked.setProperty(kMessageStartProperty, true);
    mark.mergeBlockFormat(marked);
    const auto time = message.msgCreateTime();
    setLineFacts(mark.block(),
                 LineFacts{KXLineFacts{bubble.isSelf, time ? time->secondsSinceReference : 0, id.toStdString()},
                           time.has_value()});
    ++m_heldMessages;
    // A received picture shown as a placeholder is asked for (again).
    KXChatPictureDownloads::shared().wantPicturesOf(message, missing);
    if (ids == &m_placeholderIds && !missing.isEmpty()) lookAtPlaceholders();
}

void KXMessageController::lookAtPlaceholders() {
    // Once the log is built: a page of messages hands its set over once.
    if (m_lookAtPosted) return;
    m_lookAtPosted = true;
    const std::weak_ptr<bool> alive = m_alive;
    platform::MainLoop::instance().post([this, alive] {
        if (!alive.lock()) return;
        m_lookAtPosted = false;
        KXChatPictureDownloads::shared().lookAt(m_placeholderIds);
    });
}

void KXMessageController::appendDateRow(const platform::Date& time, QTextCursor& cursor) {
    const QString row = makeMsgDateTime(time);
    if (row.isEmpty()) return;
    const QTextCharFormat format = KXMessageLogStyle::dateRow();
    kxLogWriteParagraph(cursor, KXMessageLogStyle::rowParagraph(), format,
                        [&](QTextCursor& c) { c.insertText(row, format); });
}

QString KXMessageController::makeMsgDateTime(const platform::Date& time) {
    const QDateTime now = m_clock ? m_clock() : QDateTime::currentDateTimeUtc();
    const double nowSeconds = double(now.toMSecsSinceEpoch()) / 1000.0 - kxLogReferenceOffset + 120.0;
    const double anchor = m_lastMsgDateTime ? m_lastMsgDateTime->secondsSinceReference : -double(kxLogReferenceOffset);
    // Differences in whole seconds, truncated toward zero, in 64 bits.
    auto farApart = [](double a, double b) {
        const double difference = std::trunc(a - b);
        if (!std::isfinite(difference)) return true;
        if (std::fabs(difference) >= 9.0e18) return true;
        const std::int64_t seconds = static_cast<std::int64_t>(difference);
        return seconds > 120 || seconds < -120;
    };
    if (!std::isfinite(time.secondsSinceReference)) return {};
    if (!(farApart(anchor, nowSeconds) && farApart(anchor, time.secondsSinceReference))) return {};

    auto toDateTime = [this](double seconds) {
        const double ms = std::clamp((seconds + kxLogReferenceOffset) * 1000.0, -8.0e15, 8.0e15);
        return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(ms), m_zone);
    };
    const QDateTime when = toDateTime(time.secondsSinceReference);
    const QDateTime dayOfNow = toDateTime(nowSeconds);
    const QString dayFormat = QStringLiteral("d MMM");
    const QString day = m_locale.toString(when, dayFormat);
    QString row;
    if (day != m_locale.toString(dayOfNow, dayFormat)) row = day + QStringLiteral("    ");
    row += when.toString(QStringLiteral("HH:mm"));
    if (!m_lastMsgDateTime || time.secondsSinceReference > m_lastMsgDateTime->secondsSinceReference)
        m_lastMsgDateTime = time;
    return row;
}

KXMessageController::ShownBody KXMessageController::shownBody(std::string_view body) {
    // A UTF-16 unit takes at most three bytes of UTF-8: the first
    // kShownBodyLength units are whole characters of this front.
    const size_t front = std::min(body.size(), size_t(kShownBodyLength) * 3 + 4);
    ShownBody shown;
    shown.text = QString::fromUtf8(body.data(), qsizetype(front));
    if (front == body.size() && shown.text.size() <= kShownBodyLength) return shown;
    qsizetype cut = std::min<qsizetype>(shown.text.size(), kShownBodyLength);
    if (cut > 0 && shown.text.at(cut - 1).isHighSurrogate()) --cut;
    shown.text.truncate(cut);
    // Characters as the UTF-8 text counts them: every byte that starts one.
    qint64 all = 0;
    for (const char c : body) all += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    qint64 kept = 0;
    for (const QChar c : std::as_const(shown.text)) kept += !c.isLowSurrogate();
    // Ill-formed bytes may count differently; something is left out.
    shown.leftOut = std::max<qint64>(1, all - kept);
    return shown;
}

std::vector<int> KXMessageController::cutPieces(const QString& body, const QStringList& piclist) {
    std::vector<QString> tokens;
    for (const QString& id : piclist)
        if (KXChatImageHelper::isPlainPictureId(id) && id.size() <= kxLogLongestKeptToken) tokens.push_back(id);
    for (const auto& emoticon : emoticonCodes())
        if (!emoticon.code.isEmpty()) tokens.push_back(emoticon.code);
    std::sort(tokens.begin(), tokens.end());
    tokens.erase(std::unique(tokens.begin(), tokens.end()), tokens.end());
    // Where the pictures stand (the first occurrence of each id, start and
    // length), each shown as one character.
    std::vector<std::pair<int, int>> pictures;
    for (const QString& id : piclist) {
        const int at = KXChatImageHelper::isPlainPictureId(id) ? int(body.indexOf(id)) : -1;
        if (at >= 0) pictures.emplace_back(at, int(id.size()));
    }
    std::sort(pictures.begin(), pictures.end());
    // Overlapping ids (hostile ones): the one that starts first.
    for (std::size_t i = 1; i < pictures.size();) {
        if (pictures[i].first < pictures[i - 1].first + pictures[i - 1].second)
            pictures.erase(pictures.begin() + std::ptrdiff_t(i));
        else
            ++i;
    }

    std::vector<int> pieces;
    const int size = int(body.size());
    int start = 0;
    for (;;) {
        // kPieceLength characters as the bubble shows them from `start`.
        auto picture = std::lower_bound(pictures.begin(), pictures.end(), std::make_pair(start, 0));
        int end = start;
        for (int shown = 0; end < size && shown < kPieceLength; ++shown) {
            if (picture != pictures.end() && picture->first == end) {
                end += picture->second;
                ++picture;
            } else {
                ++end;
            }
        }
        if (end >= size) break;
        int cutAt = end;
        // Step back out of any picture id (taken or only shaped as one) or
        // emoticon code that straddles the cut, until none does.
        for (bool moved = true; moved;) {
            moved = false;
            for (int from = std::max(start, cutAt - kxLogIdLength + 1); from < cutAt && !moved; ++from) {
                if (kxLogIdShapedAt(body, from)) {
                    cutAt = from;
                    moved = true;
                }
            }
            for (const QString& token : tokens) {
                for (int from = std::max(start, cutAt - int(token.size()) + 1); from < cutAt; ++from) {
                    if (kxLogSpanMatches(body, from, token)) {
                        cutAt = from;
                        moved = true;
                        break;
                    }
                }
            }
        }
        // Overlapping tokens could walk the cut far back (hostile ids): past
        // a bound the cut stays where it was.
        if (cutAt <= start || cutAt < end - kxLogLongestCutWalk) cutAt = end;
        if (cutAt > start + 1 && body.at(cutAt - 1).isHighSurrogate() && body.at(cutAt).isLowSurrogate()) --cutAt;
        pieces.push_back(cutAt - start);
        start = cutAt;
    }
    pieces.push_back(size - start);
    return pieces;
}

void KXMessageController::addTextBlockWithMsg(QTextCursor& cursor, const Bubble& bubble,
                                              QStringList* placeholderIds) const {
    const std::vector<KXMessageRun> runs = kxMessageRuns(
        bubble.body, bubble.piclist, emoticonCodes(),
        [](const QString& id) { return KXChatImageHelper::getLocalChatImageFilePathWithUUID(id, std::nullopt); });
    if (placeholderIds)
        for (const auto& run : runs)
            if (run.kind == KXMessageRun::Kind::Placeholder && !placeholderIds->contains(run.pictureId))
                placeholderIds->append(run.pictureId);
    const KXBubbleStyle style(bubble.isSelf ? OwnBubble : OthersBubble, bubble.chatType);

    if (bubble.chatType != 0 && !bubble.isSelf) {
        QString name = m_nameLookup ? m_nameLookup(bubble.chatType, bubble.chatJid, bubble.senderJid)
                                    : kxLogMemberNick(bubble.chatType, bubble.chatJid, bubble.senderJid);
        if (name.isEmpty()) name = bubble.senderName;
        if (name.isEmpty()) name = QString::fromStdString(GlobalConfig::jidToUser(bubble.senderJid.toStdString()));
        name = kxVisibleBidi(name);
        const QTextCharFormat nameFormat = KXMessageLogStyle::nameLine();
        kxLogWriteParagraph(cursor, KXMessageLogStyle::nameParagraph(), nameFormat,
                            [&](QTextCursor& c) { c.insertText(kxLineSeparated(name), nameFormat); });
    }

    kxLogWriteParagraph(cursor, style.paragraph(), style.text(), [&](QTextCursor& c) {
        // Each attachment is one U+FFFC with its image format.
        for (const auto& run : runs)
            c.insertText(run.isAttachment() ? QString(kxLogObjectCharacter) : run.text, style.format(run));
    });
}

int KXMessageController::replacePlaceholders(QTextDocument& document, const QString& uuid, const QString& path) {
    return swapPlaceholders(document, uuid, [&path](const QTextImageFormat& placeholder) {
        return KXMessageLogStyle::swappedPicture(placeholder, path);
    });
}

namespace {

// Gives each picture character of `document` whose format `matches` the
// format `swapped` makes of it, in one edit; how many it swapped.
int kxSwapPictureCharacters(QTextDocument& document, const std::function<bool(const QTextCharFormat&)>& matches,
                            const std::function<QTextImageFormat(const QTextImageFormat&)>& swapped) {
    std::vector<std::pair<int, QTextImageFormat>> found;
    for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextFragment fragment = it.fragment();
            const QTextCharFormat format = fragment.charFormat();
            if (!format.isImageFormat() || !matches(format)) continue;
            for (int at = fragment.position(); at < fragment.position() + fragment.length(); ++at)
                found.emplace_back(at, format.toImageFormat());
        }
    }
    if (found.empty()) return 0;
    QTextCursor cursor(&document);
    cursor.beginEditBlock();
    for (const auto& [position, format] : found) {
        cursor.setPosition(position);
        cursor.setPosition(position + 1, QTextCursor::KeepAnchor);
        cursor.setCharFormat(swapped(format));
    }
    cursor.endEditBlock();
    return int(found.size());
}

}  // namespace

int KXMessageController::swapPlaceholders(QTextDocument& document, const QString& uuid,
                                          const std::function<QTextImageFormat(const QTextImageFormat&)>& swapped) {
    return kxSwapPictureCharacters(
        document,
        [&](const QTextCharFormat& format) {
            return format.intProperty(kAttachmentKind) == Placeholder &&
                   format.stringProperty(kAttachmentPictureId) == uuid;
        },
        swapped);
}

int KXMessageController::refitPictures(QTextDocument& document, const QString& path) {
    const QSize shown = KXChatImageHelper::shownImageSize(path);
    return kxSwapPictureCharacters(
        document,
        [&](const QTextCharFormat& format) {
            if (format.intProperty(kAttachmentKind) != PictureFile ||
                format.stringProperty(kAttachmentFileName) != path)
                return false;
            const QSizeF natural(format.doubleProperty(KXTextProperty::AttachmentNaturalWidth),
                                 format.doubleProperty(KXTextProperty::AttachmentNaturalHeight));
            return natural != QSizeF(shown);
        },
        [&](const QTextImageFormat& format) { return KXMessageLogStyle::swappedPicture(format, path); });
}

bool KXMessageController::fitPictures(QTextBlock from, const QTextBlock& until,
                                      const std::function<qreal(const QTextBlock&)>& maxWidthOf,
                                      qreal devicePixelRatio) {
    if (!from.isValid()) return false;
    const bool changed = kxFitAttachments(from, until, maxWidthOf);
    auto* document = dynamic_cast<KXMessageLogDocument*>(const_cast<QTextDocument*>(from.document()));
    if (!document) return changed;
    for (QTextBlock block = from; block.isValid() && block != until; block = block.next()) {
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (!format.isImageFormat() || format.intProperty(kAttachmentKind) != PictureFile) continue;
            const QTextImageFormat image = format.toImageFormat();
            const QSizeF own(format.doubleProperty(KXTextProperty::AttachmentNaturalWidth),
                             format.doubleProperty(KXTextProperty::AttachmentNaturalHeight));
            // Sharp on the screen, never larger than the file holds it.
            const QSizeF pixels =
                (QSizeF(image.width(), image.height()) * KXGuard::devicePixelRatio(devicePixelRatio)).boundedTo(own);
            document->setPictureSize(QUrl(image.name()),
                                     KXGuard::pixelSize(QSizeF(std::ceil(pixels.width()), std::ceil(pixels.height()))));
        }
    }
    return changed;
}

const std::vector<KXMessageEmoticonCode>& KXMessageController::emoticonCodes() {
    static const std::vector<KXMessageEmoticonCode> table = [] {
        std::vector<KXMessageEmoticonCode> codes;
        for (const auto& emoticon : KXEmoticon::allEmotions())
            codes.push_back({emoticon->code(), emoticon->imageName()});
        return codes;
    }();
    return table;
}
