#pragma once
// The message input: the rich-text view in which the user types text and
// places emoticons and pictures.
//
// What comes in and how:
//  - insertfileImage(path): a picture file, refused with an alert when the
//    file system says it is larger than 2 MiB (the file is not read for
//    that), and with another when it is missing or does not decode (never
//    silently); a line break follows.
//  - insertImage(image): a picture (pasted, captured); a line break follows.
//  - insertEmoticon(emoticon): only of the category "kx"; no line break.
//  - paste and drop: readFromPasteboard (the rules of kxattributestring.h);
//    a paste that inserts nothing beeps. A drop uses the same reader alone.
//  - "insertInputTextImage" (KXInsertInputImage): insertImage.
//
// Keys: every command goes to richTextViewDelegate() first (names in
// kxrichtextviewdelegate.h). Return and Enter reach it as "insertNewline:"
// and never insert a paragraph themselves; Shift+Return and Ctrl+Return
// insert a line break when the delegate lets them through. Tab and
// Shift+Tab move the keyboard on to the next and the previous control, as
// they do from every field of the window: the input holds no tabs.
#include <QFileDialog>
#include <QImage>
#include <QPointer>
#include <QStringList>

#include <memory>

#include "app/chat/widgets/kxrichtextview.h"

class KXEmoticon;
class KXShellAlerts;

class KXMessageInputView : public KXRichTextView {
    Q_OBJECT
public:
    explicit KXMessageInputView(QWidget* parent = nullptr);
    ~KXMessageInputView() override;

    // The extensions the picture chooser offers.
    const QStringList& imageTypeList() const { return m_imageTypeList; }

    // True when inserted.
    bool insertfileImage(const QString& path);
    void insertImage(const QImage& image);
    void insertEmoticon(const KXEmoticon& emoticon);
    // True when something was (or for the private type could have been)
    // inserted.
    bool readFromPasteboard(const QMimeData* mimeData);
    // Shows the picture chooser (not modal); a chosen file goes through
    // insertfileImage.
    void openImageFile();
    // The chooser while it is open (tests answer it); null otherwise.
    QFileDialog* imageFileDialog() const;

    // A sheet on the input's window: "system Message", the message, the
    // right button the default; none on the left when leftButton is empty.
    void systemAlert(const std::string& message, const std::string& leftButton, const std::string& rightButton,
                     std::function<void(int returnCode)> completionHandler);
    // Where the alerts go (tests pass a fake); the application delegate's
    // when none is set. Not owned.
    void setAlerts(KXShellAlerts* alerts) { m_alerts = alerts; }

    // The command a key press stands for (kxrichtextviewdelegate.h); empty
    // for keys that are typed as text.
    static std::string commandForKey(int key, Qt::KeyboardModifiers modifiers);

public slots:
    void paste();

protected:
    bool canInsertFromMimeData(const QMimeData* source) const override;
    void insertFromMimeData(const QMimeData* source) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    // Sounds the beep of a paste that found nothing; tests count it.
    virtual void beep();

private:
    class Inserter;
    friend class Inserter;

    QStringList m_imageTypeList;
    KXShellAlerts* m_alerts = nullptr;
    std::unique_ptr<Inserter> m_inserter;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    std::uint64_t m_observer = 0;
    QPointer<QFileDialog> m_imageFileDialog;
};
