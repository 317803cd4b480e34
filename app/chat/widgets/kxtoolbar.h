#pragma once
// The chat header: the conversation's picture with its presence badge
// (a click opens the contact card), name, signature line and the tool box
// (KXBuddyToolBox) whose buttons the header configures. The name and the
// signature each show on one line, shortened to the header's width (a
// stranger's mark never: kxnameline.h); their labels' accessible names are
// the whole texts. Shows what
// KXToolBarController decides; the file button's menu offers
// "Send File" (KXFileChooser: files and folders at once) and "open File
// Transfer Box".
#include <QWidget>

#include <functional>
#include <memory>

#include "app/chat/kxtoolbarcontroller.h"
#include "app/contacts/widgets/kxbuddytoolbox.h"

class KXContactData;
class KXFileChooser;
class KXHoverImageButton;
class QLabel;
class QMenu;

class KXToolBar : public QWidget, public KXBuddyToolBoxDelegate, public KXToolBarView {
    Q_OBJECT
public:
    explicit KXToolBar(KXToolBarController& controller, QWidget* parent = nullptr);
    ~KXToolBar() override;

    KXBuddyToolBox* toolBox() const { return m_toolBox; }
    KXHoverImageButton* userHeadbtn() const { return m_userHeadbtn; }
    QLabel* userNickLabel() const { return m_userNickLabel; }
    QLabel* usersignLabel() const { return m_usersignLabel; }
    QMenu* menu() const { return m_menu; }

    // KXBuddyToolBoxDelegate
    void clickHandler(std::int64_t index) override { (void)index; }
    void itemImage(std::int64_t index, QAbstractButton* item) override;
    // KXToolBarView
    void toolBarDidUpdate() override;
    void reloadToolBox() override { m_toolBox->reload(); }

    // The menu at the pointer, or under the file button when the pointer is
    // not on it (the button pressed from the keyboard).
    void fileTransferAction();
    // Opens the chooser; its confirmed choice goes to the controller.
    void sendFile();
    KXFileChooser* fileChooser() const { return m_chooser; }
    // Opens the card of the conversation's contact (tests replace it).
    void setCardOpener(std::function<void(const std::shared_ptr<KXContactData>&)> opener) {
        m_openCard = std::move(opener);
    }
    void showcontactInfo();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The name and the signature fitted to their labels' width, each on one
    // line: a stranger's mark whole, the written name shortened before it.
    void fitTexts();

    KXToolBarController& m_controller;
    KXBuddyToolBox* m_toolBox = nullptr;
    KXHoverImageButton* m_userHeadbtn = nullptr;
    QLabel* m_userNickLabel = nullptr;
    QLabel* m_usersignLabel = nullptr;
    QMenu* m_menu = nullptr;
    KXFileChooser* m_chooser = nullptr;
    std::function<void(const std::shared_ptr<KXContactData>&)> m_openCard;
};
