#pragma once
// The chat log's view: a read-only QTextEdit showing the document of
// KXMessageController, with a nine-part bubble painted behind every visible
// bubble paragraph before the text ("balloon_right_blue" for own messages,
// "balloon_left_grey" for others'). Bubble placement is block margins: an
// own paragraph sits against the right edge as wide as its natural width,
// others' take 70 % of the width from a left margin of 15; natural widths
// are cached per block and recomputed when the width changes. Pictures are
// scaled down (never up), their ratio kept, to the width of their bubble,
// again whenever the width changes, so the log never needs a horizontal
// scroll bar; the document decodes them at that size.
//
// Clicking a link opens it on the desktop (kxOpenPageOnDesktop) only when it is an
// http, https or ftp URL, a "www." name or an e-mail address. Pulling past
// the top edge starts refreshing (the controller pages older history in);
// the space bar toggles the preview window of the selected picture (a click
// selects a picture, a double click opens its file: KXRichTextView).
#include <QImage>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTextBlockUserData>
#include <QTextEdit>
#include <QUrl>

#include <functional>

#include "app/chat/kxmessagecontroller.h"
#include "app/chat/widgets/kxrichtextview.h"

class QPainter;
class QTextBlock;

// Per bubble paragraph: whose message it is and its natural width (the
// widest line unwrapped), measured once and kept with the block.
class KXBubbleTextBlock : public QTextBlockUserData {
public:
    explicit KXBubbleTextBlock(bool self) : isSelf(self) {}
    bool isSelf;
    qreal naturalWidth = -1;  // unknown until measured

    // Where the characters [position, position + length) of the view's
    // text begin: the rectangle their part of the first line they stand on
    // takes (up to the line's end when they go on to the next line), as
    // high as that line, in document coordinates (the viewport's plus the
    // scroll offset). An empty range gives the caret's place, zero wide; a
    // range outside the text a null rectangle. Lays the text out up to the
    // range. Nothing in the client calls it.
    static QRectF overlayRectForRange(int position, int length, const QTextEdit& inView);
};

class KXMessageTextView : public KXRichTextView, public KXMessageLogView {
    Q_OBJECT
public:
    explicit KXMessageTextView(QWidget* parent = nullptr);
    ~KXMessageTextView() override;

    void setMessageController(KXMessageController* controller);

    // KXMessageLogView
    void showDocument(QTextDocument* document) override;
    void scrollToPosition(int position) override;
    void clearSelectedImage() override;
    bool showsEnd() const override;
    bool isRefreshing() const override { return m_refreshing; }
    void stopRefreshing() override;

    // The bubble images at a device pixel ratio; drawn by the project.
    static QImage bubbleImage(bool isSelf, qreal devicePixelRatio = 1.0);
    // "balloon_right_blue", "balloon_left_grey", "Chat_Bubble_Friend",
    // "Chat_Resend_Btn", "Chat_Resend_Btn_Click"; null for other names.
    static QImage chatLogImage(const QString& name, qreal devicePixelRatio = 1.0);
    // The bubble rectangle drawn around a text rectangle (document
    // coordinates).
    static QRectF bubbleRect(const QRectF& textRect, bool isSelf);

    // The link at a point of the viewport, empty when none or not openable.
    QUrl openableLinkAt(const QPoint& viewportPoint) const;
    // Opens links and picture files (the desktop's opener unless replaced,
    // for tests).
    void setLinkOpener(std::function<void(const QUrl&)> opener) { m_openLink = std::move(opener); }
    // The space bar (tests replace the preview window's toggle).
    void setPreviewToggle(std::function<void()> toggle) { m_togglePreview = std::move(toggle); }
    // The file of the picture selected by a click, empty when none.
    QString selectedImagePath() const { return getSelectedImagePath(); }

    // Lays the bubble paragraphs out again for the current width.
    void updateBubbleMargins();

    // A flag kept for whoever sets it (off at first); nothing in the view
    // reads it.
    bool isdisplayed() const { return m_isdisplayed; }
    void setIsdisplayed(bool isdisplayed) { m_isdisplayed = isdisplayed; }

    // The preview window of the selected picture (one per process).
    void togglePreviewPanel();

signals:
    void refreshingStarted();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void fitAttachmentsToWidth() override;
    void openFile(const QString& path) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    void onContentsChange(int position, int removed, int added);
    void placeBlocks(QTextBlock from, const QTextBlock& until);
    void placePending();
    qreal textWidth() const;
    // The widest a bubble of the kind may show its text and pictures in a
    // log of the given text width.
    static qreal bubbleContentWidth(int kind, qreal width);
    qreal naturalWidth(const QTextBlock& block);
    void startRefreshing();
    void paintBubbles(QPainter& painter);
    QTextBlock firstBlockFrom(qreal top);

    QPointer<KXMessageController> m_controller;
    QMetaObject::Connection m_contentsConnection;
    int m_dirtyFrom = -1;  // characters changed since the last placement
    int m_dirtyTo = -1;
    bool m_placeQueued = false;
    bool m_refreshing = false;
    qreal m_pull = 0;
    bool m_placing = false;
    bool m_isdisplayed = false;
    QUrl m_pressedLink;
    std::function<void(const QUrl&)> m_openLink;
    std::function<void()> m_togglePreview;
};
