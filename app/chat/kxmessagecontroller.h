#pragma once
// The chat log: builds the conversation's text (date rows, one bubble
// paragraph per message piece, name lines, tip rows, links, emoticons and
// pictures) into the QTextDocument that the log view shows, swaps picture
// placeholders when a download arrives, and pages older history in.
//
// The text is built with QTextCursor::insertText and formats only, never
// from HTML: a peer's body always shows as the characters it holds. Every
// character Qt would take as a block break ("\r", "\n", U+2029, U+FDD0,
// U+FDD1) becomes U+2028, so one piece stays one paragraph and one bubble.
// Links are http, https and ftp URLs, "www." names and e-mail addresses.
//
// Each paragraph carries the block and character property
// kKindProperty ("attachment_attr_type"): 0 others' bubble, 1 own bubble,
// 23 name line, 121 date or tip row. An attachment is U+FFFC with a
// QTextImageFormat whose properties say what it is (kAttachmentKind...).
//
// One controller serves every conversation. A conversation's log is parked
// whole (its document and date anchor) when another is shown and comes back
// unchanged, with the placeholders whose pictures arrived meanwhile
// swapped. A log holds the newest kHeldMessages messages at most: past
// that, the oldest go (kTrimBatch at a time) and the history store hands
// them out again, so scrolling up pages them back in. Main thread only.
#include <QDateTime>
#include <QImage>
#include <QLocale>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QTextBlock>
#include <QTextCharFormat>
#include <QTextDocument>
#include <QTimeZone>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "app/chat/kxchatnotices.h"
#include "app/chat/kxmessageruns.h"
#include "app/chat/kxtextattachment.h"
#include "app/storage/kxlineplace.h"
#include "app/storage/kxmessagedata.h"
#include "app/storage/kxstoragenotices.h"
#include "core/bridge/bridgenotices.h"
#include "platform/notificationcenter.h"
#include "platform/object.h"
#include "platform/value.h"

class QTextCursor;

// What the controller needs of the view that shows the log (KXMessageTextView
// in the application, a fake in tests).
class KXMessageLogView {
public:
    virtual ~KXMessageLogView() = default;
    // Show `document` (owned by the controller or a parked log).
    virtual void showDocument(QTextDocument* document) = 0;
    // Scroll so that the character at `position` is the last one visible
    // (the end of the document: the bottom of the log).
    virtual void scrollToPosition(int position) = 0;
    // Forget the selected picture (its rectangle and path).
    virtual void clearSelectedImage() = 0;
    // Whether the log shows its end (a picture swapped in for its
    // placeholder then keeps it shown).
    virtual bool showsEnd() const { return false; }
    // Pull-to-refresh at the top edge.
    virtual bool isRefreshing() const = 0;
    virtual void stopRefreshing() = 0;
};

// A conversation's log while another is shown; kept in the session item's
// historyMessage.
class KXParkedLog : public platform::Object {
public:
    std::unique_ptr<QTextDocument> document;
    std::optional<platform::Date> lastMessageDate;
    QSet<QString> placeholderIds;
    int heldMessages = 0;
    std::vector<KXMessageData> olderWaiting;
};

class KXMessageController : public QObject {
    Q_OBJECT
public:
    // Paragraph kinds.
    enum Kind { OthersBubble = 0, OwnBubble = 1, NameLine = 23, DateOrTipRow = 121 };
    // Text format properties (block and character formats).
    // The rich text's own properties (kxtextattachment.h), so that a copy
    // from the log pastes into the input with its emoticons and pictures.
    // The point size of a message's text in the log (the input writes in it
    // too).
    static constexpr qreal kMessageTextPointSize = 13;
    static constexpr int kKindProperty = KXTextProperty::AttachmentAttrType;                  // "attachment_attr_type"
    static constexpr int kAttachmentKind = KXTextProperty::AttachmentKind;                    // int, AttachmentKind
    static constexpr int kAttachmentCode = KXTextProperty::AttachmentCode;                    // emoticon code
    static constexpr int kAttachmentPreferred = KXTextProperty::AttachmentPreferredFileName;  // image name or path
    static constexpr int kAttachmentFileName = KXTextProperty::AttachmentFileName;  // code, path or "sendingBmp.gif"
    // The picture id of a picture or placeholder of the log.
    static constexpr int kAttachmentPictureId = QTextFormat::UserProperty + 0x4c0;
    // Emoticon and PictureFile as KXAttachmentKind; a placeholder is the
    // log's own (it copies as plain text).
    enum AttachmentKind {
        Emoticon = int(KXAttachmentKind::Emoticon),
        PictureFile = int(KXAttachmentKind::PictureFile),
        Placeholder = 16
    };
    // The longest bubble piece in UTF-16 units.
    static constexpr int kPieceLength = 2000;
    // The most of one body the log shows, in UTF-16 units: ten bubbles.
    // The service's own clients send at most 2000 units; a longer body (a
    // pasted log, a hostile peer: the service lets a stanza of up to 32 MiB
    // through) is cut there, never inside a surrogate pair, with a mark that
    // says how much is left out. The history keeps the body whole.
    static constexpr int kShownBodyLength = 10 * kPieceLength;
    // The character property of the cut mark at the end of a cut body's
    // last bubble.
    static constexpr int kCutMarkProperty = QTextFormat::UserProperty + 0x4c4;
    // The most messages a log holds, and how many more it takes before the
    // oldest go: a log left open all day stays this size.
    static constexpr int kHeldMessages = 400;
    static constexpr int kTrimBatch = 100;
    // The most characters a log holds (its document's, the newest messages
    // whole, at least the newest one), and how many more it takes before the
    // oldest go: laying a log out takes some half a microsecond a character
    // of text without breaks, so a log shown again lays out at most this
    // much. One open (the messages that arrived while the log was not shown)
    // and one older page each build at most kHeldCharacters of their newest
    // messages; the older ones wait above the shown text, unbuilt, and come
    // before the history's next page as the log is pulled at its top. 300
    // bodies of 19,500 characters held the window 3 to 7 s when their chat
    // was opened.
    static constexpr int kHeldCharacters = 60000;
    static constexpr int kTrimCharacters = 20000;
    // The block property on the first paragraph of each message (its date
    // row, name line or first bubble).
    static constexpr int kMessageStartProperty = QTextFormat::UserProperty + 0x4c1;
    // The msgID of the user's own message, on its last bubble paragraph.
    static constexpr int kMessageIdProperty = QTextFormat::UserProperty + 0x4c2;
    // The character property of the "not sent yet" mark at the end of an
    // own bubble: the core holds the line as not yet sent (a line that has
    // not left, or one the service has not confirmed in time).
    static constexpr int kPendingMarkProperty = QTextFormat::UserProperty + 0x4c3;

    explicit KXMessageController(QObject* parent = nullptr);
    ~KXMessageController() override;

    void setChattingView(KXMessageLogView* view);
    KXMessageLogView* chattingView() const { return m_view; }
    // The log shown now.
    QTextDocument* document() const { return m_document.get(); }

    // The conversation whose pages are requested and accepted.
    QString chatWithjid() const { return m_chatWithjid; }
    void setChatWithjid(const QString& jid) { m_chatWithjid = jid; }
    std::uint64_t chatType() const { return m_chatType; }
    void setChatType(std::uint64_t type) { m_chatType = type; }

    // ---- what the chat pane calls ----
    // Empties the log and forgets the date anchor.
    void clearAllMessage();
    // Appends the record's date row (if due) and its bubbles of at most 2000
    // units (a whole body in one paragraph would leave a megabyte without a
    // break for the layout); no scrolling. A line the service held
    // (isOffline) goes in at its place by the service's order instead
    // (kxlineplace.h), its date row as the line above it gives it.
    void loadHistoryMessage(const KXMessageData& message, const QString& jid, std::uint64_t chatType);
    // Appends records (oldest first) as loadHistoryMessage does, only the
    // newest within kHeldCharacters (withinHeldCharacters); the older ones
    // wait above them (olderWaiting). A log shown before them (a parked one)
    // then goes back to the history, being older still. Answers how many
    // wait.
    std::size_t loadPendingMessages(const std::vector<KXMessageData>& messages, const QString& jid);
    // A new message: date row, bubbles of at most 2000 units, scrolled to the
    // bottom; a held line at its place, as above.
    void addMessage(const KXMessageData& message);
    // Appends a tip row.
    void addMessageProptips(const QString& text);
    // Older records (oldest first, older than those waiting above the shown
    // text) built as a log of their own and put above the shown text; the
    // date anchor stays, the view rests at the boundary (the end of the
    // older records at the bottom of the view). Only the newest within
    // kHeldCharacters are built; the older ones wait above, unbuilt.
    void insertOlderMessages(const std::vector<KXMessageData>& messages);
    // The records that wait above the shown text, oldest first: what an
    // open or a page left unbuilt. A pull at the top builds them before it
    // asks the history; when the log lets its oldest messages go, they go
    // back to the history first.
    const std::vector<KXMessageData>& olderWaiting() const { return m_olderWaiting; }
    // Takes the shown log out (the log is then empty, anchor none) and
    // brings a parked one back (null: an empty log), swapping the
    // placeholders whose files exist now.
    std::shared_ptr<KXParkedLog> parkLog();
    void unparkLog(std::shared_ptr<KXParkedLog> log);
    std::optional<platform::Date> lastMessageDate() const { return m_lastMsgDateTime; }
    void setLastMessageDate(std::optional<platform::Date> date) { m_lastMsgDateTime = date; }
    void scrollToBottom();
    // Replaces the log's whole text with a copy of `text` (its paragraph
    // kinds, marks and attachments; nothing in the client calls it). The
    // date anchor stays. The log then knows the copy's messages and
    // placeholders as its own, as when a parked log comes back: a
    // placeholder whose picture is on disk now is swapped, a later download
    // swaps the others, own lines get or lose the "not sent yet" mark, and
    // the messages count towards kHeldMessages. The selected picture is
    // forgotten.
    void setTextStorage(const QTextDocument& text);

    // ---- notifications (also called directly) ----
    void handleNewMessage(const KXNewChatMessage& notice);
    void handleNewTips(const KXNewChatTip& notice);
    void handleChatImageDidDownload(const KXChatImageDidDownload& notice);
    void handleLoadHistoryMessageDidSuccess(const KXHistoryPageDidLoad& notice);
    // The core's unconfirmed lines changed: own bubbles of the shown log
    // gain or lose their mark (a parked log follows when it comes back).
    void handleUnconfirmedLinesDidChange(const KXUnconfirmedLinesDidChange& notice);
    // Pull-to-refresh: the top edge started refreshing (builds what waits
    // above the shown text and stops it, else asks the message service for
    // the next 15 older messages) or stopped.
    void refreshingDidStart();
    void refreshingDidStop();

    // ---- building blocks ----
    // Fits the pictures of the blocks from `from` up to `until` (null: the
    // end) to the widths maxWidthOf gives their blocks, their ratio kept and
    // never above their own size, and has the log's document decode each at
    // its shown size in device pixels (never at the file's size when that
    // is larger). Answers whether a shown size changed.
    static bool fitPictures(QTextBlock from, const QTextBlock& until,
                            const std::function<qreal(const QTextBlock&)>& maxWidthOf, qreal devicePixelRatio);
    // Lays every picture of the file `path` in `document` out again at the
    // size it shows at now (a picture its decoder refused: its frame's);
    // answers how many changed.
    static int refitPictures(QTextDocument& document, const QString& path);
    // Swaps every placeholder of `uuid` in `document` for the picture at
    // `path`; answers how many were swapped.
    static int replacePlaceholders(QTextDocument& document, const QString& uuid, const QString& path);
    // The same with the format `swapped` makes of each placeholder's.
    static int swapPlaceholders(QTextDocument& document, const QString& uuid,
                                const std::function<QTextImageFormat(const QTextImageFormat&)>& swapped);
    // Replaces the characters [position, position + length) of `message`,
    // in one edit, by one attachment showing `image` (a picture held in the
    // text, as a pasted one: no file), with the picture id `uuid` and the
    // kind of the paragraph the range starts in, which keeps its formats.
    // Answers false, changing nothing, for a range outside the text or a
    // null image. Nothing in the client calls it.
    static bool replaceAttributeImage(int position, int length, const QImage& image, QTextDocument& message,
                                      const QString& uuid);
    // What a held line is placed by (its msgID, time and whether it is the
    // user's own; dated: it has a time), kept with the first paragraph of
    // each message as the block's user data, not in its format: a document
    // keeps every format it ever had, and one of each message's own would
    // grow the log with every line. A paragraph split in front of it keeps
    // it in its first half, and text copied in comes without it (its
    // messages stop a held line's walk up): whoever splits or removes in
    // front of a message's start carries the facts over.
    struct LineFacts {
        KXLineFacts line;
        bool dated = false;
    };
    static std::optional<LineFacts> lineFacts(const QTextBlock& block);
    static void setLineFacts(QTextBlock block, const std::optional<LineFacts>& facts);
    // The date row due for `time` (empty when none), advancing the anchor.
    QString makeMsgDateTime(const platform::Date& time);
    // Appends at `cursor` one bubble paragraph (with its name line) for
    // `body`: its runs (kxmessageruns.h) in the bubble's style
    // (kxmessagelogstyle.h); adds the ids that got placeholders to
    // `placeholderIds`.
    struct Bubble {
        QString body;
        std::uint64_t chatType = 0;
        bool isSelf = false;
        QStringList piclist;
        QString senderJid;
        QString senderName;
        QString chatJid;
    };
    void addTextBlockWithMsg(QTextCursor& cursor, const Bubble& bubble, QStringList* placeholderIds) const;
    // Where the body is cut: pieces of at most 2000 units as their bubble
    // shows them (a picture of `piclist`, at its id's first place, is one),
    // never cut inside a surrogate pair, a picture id (of `piclist`, or only
    // shaped as one: the ids past the bound of those taken stay text) or an
    // emoticon code.
    static std::vector<int> cutPieces(const QString& body, const QStringList& piclist);
    // What the log shows of a body: at most kShownBodyLength units, made
    // from the front of the UTF-8 text only (a 10 MB body is never
    // converted whole), and how many characters are left out.
    struct ShownBody {
        QString text;
        qint64 leftOut = 0;
    };
    static ShownBody shownBody(std::string_view body);
    // How many characters the log shows of a body (at most
    // kShownBodyLength), counted in the front of its UTF-8 text only.
    static qsizetype shownLength(std::string_view body);
    // The index of the first of `messages` (oldest first) an open or a page
    // builds: the newest ones whose shown bodies, each with room for its
    // date row, name line and marks, come to at most kHeldCharacters, and
    // at least the newest one.
    static std::size_t withinHeldCharacters(const std::vector<KXMessageData>& messages);
    // Emoticon codes with their image names, in the emoticon table's scan
    // order.
    static const std::vector<KXMessageEmoticonCode>& emoticonCodes();
    // Asks for the next older page of a conversation (default: the message
    // service's loader of the chat type, 15 messages); tests replace it.
    using HistoryLoader = std::function<void(const QString& jid, std::uint64_t chatType)>;
    void setHistoryLoader(HistoryLoader loader) { m_historyLoader = std::move(loader); }
    // Tells the history that the log let the oldest `count` messages of a
    // conversation go (default: the message service hands them out again);
    // tests replace it.
    using HistoryHandBack = std::function<void(const QString& jid, std::uint64_t chatType, int count)>;
    void setHistoryHandBack(HistoryHandBack handBack) { m_historyHandBack = std::move(handBack); }
    // The messages the shown log holds.
    int heldMessages() const { return m_heldMessages; }
    // The bytes of the decoded pictures the logs hold (drawn within the
    // last two minutes, at most 64 MiB), and the clock in milliseconds
    // their ages are read on (tests; none: a steady clock).
    static qsizetype heldPictureBytes();
    static void setHeldPictureClock(std::function<qint64()> clock);
    // The name shown above others' group and discussion bubbles; tests and
    // the application may replace the lookup (default: the core's member
    // nick, then the sender name, then the account name of the JID).
    using NameLookup = std::function<QString(std::uint64_t chatType, const QString& chatJid, const QString& senderJid)>;
    void setNameLookup(NameLookup lookup) { m_nameLookup = std::move(lookup); }

    // The lines shown as not yet sent until the first
    // "unconfirmedLinesDidChange" (default: the core's pendingLines());
    // tests replace it.
    using PendingSource = std::function<QSet<QString>()>;
    void setPendingSource(PendingSource source) { m_pendingSource = std::move(source); }
    // Gives every own bubble of `document` the mark when its message is in
    // `pending`, and takes it from the others; answers how many changed.
    static int markPendingLines(QTextDocument& document, const QSet<QString>& pending);

    // The clock, locale and time zone of the date rows (tests).
    void setClock(std::function<QDateTime()> clock) { m_clock = std::move(clock); }
    void setLocale(const QLocale& locale) { m_locale = locale; }
    void setTimeZone(const QTimeZone& zone) { m_zone = zone; }

private:
    void appendDateRow(const platform::Date& time, QTextCursor& cursor);
    void appendMessage(const KXMessageData& message, const QString& chatJid, QTextCursor& cursor, QSet<QString>* ids);
    // Puts a message at the end of the log, or a held line at its place.
    void placeMessage(const KXMessageData& message, const QString& chatJid);
    // Where a held line goes: the start of the message it goes above; -1
    // for the end of the log.
    int heldLinePosition(const KXMessageData& message) const;
    void replaceDocument(std::unique_ptr<QTextDocument> document);
    // Past kHeldMessages + kTrimBatch messages or kHeldCharacters +
    // kTrimCharacters characters, the oldest messages go, down to both
    // bounds, and are handed back to the history with those waiting above.
    void trimOldestMessages();
    // Builds the newest of olderWaiting within kHeldCharacters above the
    // shown text.
    void showOlderWaiting();
    void handBack(int count);
    void postReload();
    std::unique_ptr<QTextDocument> makeDocument() const;
    // The lines shown as not yet sent (from the source until a notification).
    const QSet<QString>& pendingLines();

    KXMessageLogView* m_view = nullptr;
    std::unique_ptr<QTextDocument> m_document;
    std::optional<platform::Date> m_lastMsgDateTime;
    QSet<QString> m_placeholderIds;  // ids with a placeholder in the shown log
    // The core's picture worker fetches the shown log's placeholders first:
    // handed over once the current turn is done.
    void lookAtPlaceholders();
    bool m_lookAtPosted = false;
    int m_heldMessages = 0;
    std::vector<KXMessageData> m_olderWaiting;
    QString m_chatWithjid;
    std::uint64_t m_chatType = 0;
    NameLookup m_nameLookup;
    HistoryLoader m_historyLoader;
    HistoryHandBack m_historyHandBack;
    PendingSource m_pendingSource;
    std::optional<QSet<QString>> m_pending;
    std::function<QDateTime()> m_clock;
    QLocale m_locale = QLocale::system();
    QTimeZone m_zone = QTimeZone::systemTimeZone();
    std::vector<platform::NotificationCenter::ObserverToken> m_observers;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};
