#pragma once
// A row of a custom menu that the menu's controller highlights. Highlighted,
// it fills itself with the selection colour and its labels take the
// selection's text colour; otherwise it draws nothing of its own. Setting
// the same highlight again changes nothing.
#include <QWidget>

#include <any>

class QLabel;

class KXCustomHightMenuView : public QWidget {
public:
    explicit KXCustomHightMenuView(QWidget* parent = nullptr);

    bool isHighlighted() const { return m_highlighted; }
    void setHighlighted(bool highlighted);
    // The item the row stands for (a saved account, a directory node, ...).
    const std::any& nodeItem() const { return m_nodeItem; }
    void setNodeItem(std::any item) { m_nodeItem = std::move(item); }
    // The row's label (a child of the row; not owned otherwise).
    QLabel* textField() const { return m_textField; }
    void setTextField(QLabel* label) { m_textField = label; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_highlighted = false;
    std::any m_nodeItem;
    QLabel* m_textField = nullptr;
};
