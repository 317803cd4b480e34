#pragma once
// What the chat's text views ask before they perform an editing command:
// the message input hands every key command to its delegate (the typing
// logic) first, named as the command it stands for. Return and Enter are
// "insertNewline:"; Shift+Return is "insertLineBreak:" and Ctrl+Return
// "insertNewlineIgnoringFieldEditor:" (both insert a line break when the
// delegate lets them through); Tab "insertTab:", Shift+Tab "insertBacktab:"
// (named only: the message input moves the keyboard to the next or the
// previous control on them, as any field does), Escape "cancelOperation:", the arrows "moveLeft:", "moveRight:",
// "moveUp:", "moveDown:", Backspace "deleteBackward:", Delete
// "deleteForward:", Home "moveToBeginningOfLine:", End
// "moveToEndOfLine:", Page Up "scrollPageUp:", Page Down "scrollPageDown:".
//
// caret is the view's caret (its selection, if any) in the view's document,
// its text storage (caret.document()), which lives as long as the view. Main
// thread only.
#include <QTextCursor>

#include <string>

class KXRichTextViewDelegate {
public:
    virtual ~KXRichTextViewDelegate() = default;
    // True when the delegate handled the command (the view then does
    // nothing more); false lets the view perform it.
    virtual bool onTextView(const QTextCursor& caret, const std::string& doCommandBySelector) {
        (void)caret;
        (void)doCommandBySelector;
        return false;
    }
};
