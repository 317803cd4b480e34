#pragma once
// The text view under both text areas of the chat pane (the chat log and
// the message input): rich text with emoticons and pictures as attachments
// (kxtextattachment.h).
//
// A click on an attachment selects it and frames it (imageRect()); an empty
// selection removes the frame. A double click on a picture-file attachment
// opens that file with the desktop's default program (only an absolute path
// of an existing regular file). Copy and cut write plain text and the
// private format (kxattributestring.h); drops and pastes are the
// subclasses' business. Pictures are scaled down, never up, to the width of
// the text area, again whenever it changes.
#include <QRect>
#include <QString>
#include <QTextCursor>
#include <QTextEdit>

#include <string>

class KXRichTextViewDelegate;

class KXRichTextView : public QTextEdit {
    Q_OBJECT
public:
    explicit KXRichTextView(QWidget* parent = nullptr);

    // Not owned; the message input hands its key commands to it.
    KXRichTextViewDelegate* richTextViewDelegate() const { return m_richTextViewDelegate; }
    void setRichTextViewDelegate(KXRichTextViewDelegate* delegate) { m_richTextViewDelegate = delegate; }

    // The frame of the selected attachment in document coordinates (it
    // scrolls with the text and follows its attachment when the text above
    // changes); empty when none is selected.
    QRect imageRect() const;
    void setImageRect(const QRect& rect);
    // The preferred file name of the attachment clicked last (kept until
    // another one with a name is clicked).
    QString getSelectedImagePath() const { return m_selectedImagePath; }
    // The character index of the attachment clicked last; 0 when none.
    int index() const { return m_index; }

    // The size the text needs at the given width; an empty size without
    // text.
    QSizeF getFitsizeWithMaxWidth(float width) const;
    // Pictures higher or wider than 300 logical pixels get that height or
    // width, each dimension on its own; others come back unchanged.
    static QImage scaleImage(const QImage& image);

    // The width pictures are fitted into (the text area's, inside its
    // margins).
    qreal attachmentMaxWidth() const;
    // The attachment at a viewport point, as a character position; -1 when
    // there is none.
    int attachmentPositionAt(const QPoint& point) const;
    // Selects the attachment at the position and frames it.
    void selectAttachmentAt(int position);

protected:
    QMimeData* createMimeDataFromSelection() const override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    // Fits the pictures to the new width (the log may do this its own way).
    virtual void fitAttachmentsToWidth();
    // Opens a picture file with the desktop's default program
    // (kxOpenFileOnDesktop: an alert names a file none takes); tests
    // replace it.
    virtual void openFile(const QString& path);

private:
    void selectionDidChange();
    // In document coordinates.
    QRect attachmentRect(int position) const;
    QPoint scrollOffset() const;

    KXRichTextViewDelegate* m_richTextViewDelegate = nullptr;
    QRect m_imageRect;
    QTextCursor m_selectedAttachment;
    QRect m_paintedFrame;  // where the last paint drew the frame
    QString m_selectedImagePath;
    int m_index = 0;
    qreal m_fittedWidth = -1;
};
