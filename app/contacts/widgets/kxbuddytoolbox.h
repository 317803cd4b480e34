#pragma once
// The row of tool buttons in the chat header. The header, its delegate,
// supplies the pictures and actions of the first three buttons when
// reload() asks for them; the file button is the header's own.
#include <QWidget>

#include <cstdint>

class QAbstractButton;
class QPushButton;

class KXBuddyToolBoxDelegate {
public:
    virtual ~KXBuddyToolBoxDelegate() = default;
    virtual void clickHandler(std::int64_t index) = 0;
    // Sets the picture and action of button `index` (0, 1 or 2).
    virtual void itemImage(std::int64_t index, QAbstractButton* item) = 0;
};

class KXBuddyToolBox : public QWidget {
public:
    explicit KXBuddyToolBox(QWidget* parent = nullptr);

    // Not owned.
    void setDelegate(KXBuddyToolBoxDelegate* delegate) { m_delegate = delegate; }
    KXBuddyToolBoxDelegate* delegate() const { return m_delegate; }
    // Asks the delegate for the three buttons' pictures.
    void reload();

    QPushButton* btnfirst() const { return m_buttons[0]; }
    QPushButton* btnsecond() const { return m_buttons[1]; }
    QPushButton* btnthird() const { return m_buttons[2]; }
    QPushButton* btnSendFiles() const { return m_buttons[3]; }

private:
    KXBuddyToolBoxDelegate* m_delegate = nullptr;
    QPushButton* m_buttons[4] = {};
};
