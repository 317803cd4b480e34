// The input pane: its three buttons above the message input.
#include "app/chat/widgets/kxchatinputview.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

#include "app/chat/kxemoticon.h"
#include "app/chat/kxtextattachment.h"
#include "app/chat/widgets/kxchatinputimages.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/common/kxscreencapture.h"
#include "app/common/kxtext.h"
#include "app/common/widgets/kxhoverimagebutton.h"

namespace {

// The button is 4 pixels larger each way than its picture.
constexpr int kxChatInputButtonSide = 24;
constexpr int kxChatInputImageSide = 20;

// Both states get the same picture; only the opacity, 0.75 against 1.0, shows the hover. The pixel
// ratio is read from the parent once, when the button is made.
KXHoverImageButton* kxMakeChatInputButton(QWidget* parent, const QString& imageName) {
    auto* button = new KXHoverImageButton(parent);
    const qreal ratio = parent->devicePixelRatioF();
    button->setDefaultImage(kxChatInputImage(imageName, kxChatInputImageSide, ratio));
    button->setDefaultOpacity(0.75f);
    button->setHoverImage(kxChatInputImage(imageName, kxChatInputImageSide, ratio));
    button->setHoverOpacity(1.0f);
    button->setFixedSize(kxChatInputButtonSide, kxChatInputButtonSide);
    // A click must not take the keyboard from the message input.
    button->setFocusPolicy(Qt::NoFocus);
    return button;
}

}  // namespace

KXChatInputView::KXChatInputView(QWidget* parent) : QWidget(parent) {
    m_firstButton = kxMakeChatInputButton(this, QStringLiteral("Chat_Emotion_Btn"));
    m_captureButton = kxMakeChatInputButton(this, QStringLiteral("Chat_Capture_Btn"));
    m_imageFileButton = kxMakeChatInputButton(this, QStringLiteral("Chat_Image_Btn"));
    kxSetIconButtonText(m_firstButton, kxText("Emoticons"));
    kxSetIconButtonText(m_captureButton, kxText("Screen Capture"));
    kxSetIconButtonText(m_imageFileButton, kxText("Send Picture"));
    m_messageInputView = new KXMessageInputView(this);
    m_messageInputView->setFrameShape(QFrame::NoFrame);
    m_messageInputView->setAccessibleName(QString::fromStdString(kxText("Message")));

    auto* buttons = new QHBoxLayout;
    buttons->setContentsMargins(10, 4, 10, 0);
    buttons->setSpacing(8);
    buttons->addWidget(m_firstButton);
    buttons->addWidget(m_captureButton);
    buttons->addWidget(m_imageFileButton);
    // Takes up the spare width, which keeps the buttons together at the leading edge.
    buttons->addStretch(1);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addLayout(buttons);
    // The only item with a stretch factor, so the message input gets all the height the button row
    // leaves.
    layout->addWidget(m_messageInputView, 1);

    connect(m_firstButton, &QAbstractButton::clicked, this, [this] { clickedEmoticon(); });
    // The handler is looked up at each click, not when connecting, so one set or emptied later
    // takes effect at once.
    connect(m_captureButton, &QAbstractButton::clicked, this, [this] {
        if (m_captureHandler) {
            m_captureHandler();
        } else {
            clickScreenCapture();
        }
    });
    connect(m_imageFileButton, &QAbstractButton::clicked, this, [this] {
        // The dialog from before the call is remembered to tell a new one from one already there.
        // Only a new dialog is connected; otherwise each further click on the button would add
        // another connection to the same dialog. The input is the connection's context object, so
        // nothing is called once it is gone.
        QFileDialog* open = m_messageInputView->imageFileDialog();
        m_messageInputView->openImageFile();
        QFileDialog* dialog = m_messageInputView->imageFileDialog();
        // Closed, the dialog gives the window back to whatever had the
        // focus before (the search field, where Return opens another chat):
        // the typing goes on in the input.
        if (dialog && dialog != open)
            connect(dialog, &QDialog::finished, m_messageInputView,
                    [input = m_messageInputView] { input->setFocus(); });
    });
}

// The picker is shared and can outlive this view, so it must not keep a pointer to it. The
// comparison leaves the picker alone when another delegate has been set since.
KXChatInputView::~KXChatInputView() {
    KXEmoticonViewController& picker = KXEmoticonViewController::sharedInstance();
    if (picker.delegate() == this) picker.setDelegate(nullptr);
}

std::unique_ptr<QTextDocument> KXChatInputView::inputText() const {
    // clone() without a parent gives a document nobody else owns, so the unique_ptr may hold it.
    std::unique_ptr<QTextDocument> copy(m_messageInputView->document()->clone());
    kxRestoreAttachmentResources(*copy);
    return copy;
}

void KXChatInputView::setinputHistroy(const QTextDocument* history) {
    if (!history) {
        clear();
        return;
    }
    kxCopyRichText(*history, *m_messageInputView->document());
    // Has to follow the copy, because it works on the attachments now in the document and fits
    // them to this input's present width.
    kxFitAttachments(*m_messageInputView->document(), m_messageInputView->attachmentMaxWidth());
    // Typing goes on after the restored text rather than in front of it.
    m_messageInputView->moveCursor(QTextCursor::End);
}

void KXChatInputView::clear() { m_messageInputView->clear(); }

void KXChatInputView::insertEmoticon(const KXEmoticon& emoticon) { m_messageInputView->insertEmoticon(emoticon); }

// The shown state belongs to the shared picker, not to this view: if it was opened elsewhere, the
// click closes it and drops whichever delegate it had. A second click is then needed to open it
// here.
void KXChatInputView::clickedEmoticon() {
    KXEmoticonViewController& picker = KXEmoticonViewController::sharedInstance();
    if (picker.isShown()) {
        picker.closeEmotionDialog();
        picker.setDelegate(nullptr);
        return;
    }
    // geometry() is relative to the button's parent, which is this view, so the rectangle and the
    // view passed along with it belong together.
    picker.displayEmotionDialogForView(this, m_firstButton->geometry());
    picker.setDelegate(this);
}

// The delegate is dropped before anything else, so one opening of the picker brings this view at
// most one emoticon. The focus is set last, after the picker has been told to close, so that
// typing goes on in the input.
void KXChatInputView::emotionTable(KXEmoticonViewController* picker, const KXEmoticon& emoticon) {
    picker->setDelegate(nullptr);
    m_messageInputView->insertEmoticon(emoticon);
    picker->closeEmotionDialog();
    m_messageInputView->setFocus();
}

void KXChatInputView::setupPopover() {
    if (!m_popover) m_popover = std::make_unique<KXEmoticonViewController>();
}

void KXChatInputView::clickScreenCapture() {
    KXScreenCapture* capture = KXScreenCapture::shared();
    if (!capture) return;
    // The picture may arrive after the input has been destroyed. The callback therefore holds a
    // QPointer, which turns null by then, and not this; a late picture is simply dropped.
    QPointer<KXMessageInputView> input(m_messageInputView);
    capture->capture([input](const QImage& image) {
        if (input) input->insertImage(image);
    });
}

// Fills the whole pane white, including the strip around the buttons; the child widgets are
// painted on top afterwards.
void KXChatInputView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::white);
}
