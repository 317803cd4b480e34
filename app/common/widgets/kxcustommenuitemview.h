#pragma once
// A row of item views that the mouse and the arrow keys select. The
// selection is an index into items(), -1 for none:
//
//   mouse enters item i            i
//   mouse leaves an item           -1
//   focus in with nothing chosen   0 (a chosen item stays)
//   focus out                      -1
//   Right                          the next item, stopping at the last
//   Left                           the previous item, not below 0
//   Home / End                     the first / the last item
//
// Every key also goes on to the parent (Return reaches the menu's
// controller that way). When the row is shown its first child is centred in
// it. The row draws nothing of its own.
#include <QWidget>

#include <cstdint>
#include <vector>

class KXCustomMenuItemView : public QWidget {
public:
    explicit KXCustomMenuItemView(QWidget* parent = nullptr);

    // The item views (children of the row), in index order.
    const std::vector<QWidget*>& items() const { return m_items; }
    void setItems(std::vector<QWidget*> items);

    std::int64_t selectedIndex() const { return m_selectedIndex; }
    // Stores a changed value; redraws in every case.
    void setSelectedIndex(std::int64_t index);

    void moveRight();
    void moveLeft();
    void moveToBeginningOfLine();
    void moveToEndOfLine();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::vector<QWidget*> m_items;
    std::int64_t m_selectedIndex = -1;
};
