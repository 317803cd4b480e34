/*
 * Builds the chat pane's view in one go: the conversation view first, then the log's controller
 * with its text view, then the input. The conversation view takes over the controller, while the
 * text view and the two panes work on it through plain pointers and references. The panes come
 * last because they wrap the finished log and input.
 */
#include "app/chat/widgets/kxchatviews.h"

#include "app/chat/kxchattingviewcontroller.h"
#include "app/chat/kxmessagecontroller.h"
#include "app/chat/kxmessagelogpane.h"
#include "app/chat/widgets/kxchatinputpane.h"
#include "app/chat/widgets/kxchatinputview.h"
#include "app/chat/widgets/kxchattingview.h"
#include "app/chat/widgets/kxmessageinputview.h"
#include "app/chat/widgets/kxmessagenodeview.h"
#include "app/chat/widgets/kxmessagetextview.h"
#include "app/common/kxtext.h"
#include "platform/notificationcenter.h"

KXChattingView* kxMakeChattingView(KXChattingViewController& controller, QWidget* parent) {
    auto* view = new KXChattingView(controller, platform::NotificationCenter::defaultCenter(), parent);
    // One log and one input serve every conversation.
    auto owned = std::make_unique<KXMessageController>();
    // Taken before the move below, which leaves owned null; the later lines still need the
    // controller.
    KXMessageController* log = owned.get();
    view->adopt(std::move(owned));
    auto* textView = new KXMessageTextView;
    textView->setMessageController(log);
    textView->setAccessibleName(QString::fromStdString(kxText("Messages")));
    log->setChattingView(textView);
    // Files dropped on the log are the pane's to send.
    textView->setAcceptDrops(false);
    textView->viewport()->setAcceptDrops(false);
    view->setChatTextView(textView);
    auto* input = new KXChatInputView;
    input->messageInputView()->setRichTextViewDelegate(&controller.typingLogicCtrl());
    view->setChatInputView(input);
    view->setChatPanes(std::make_unique<KXMessageLogPane>(*log), std::make_unique<KXChatInputViewPane>(*input));
    // The lookup is static and captures nothing, so it depends on no particular view.
    KXBaseMessageNodeView::setImageLookup([](const QString& name) { return KXMessageTextView::chatLogImage(name); });
    return view;
}
