#pragma once
// A cell of a list that shows a grid: it refers to the grid (and to a
// label, where it has one) without owning them; the grid is normally its
// child, laid out to fill it.
#include <QLabel>
#include <QPointer>
#include <QWidget>

class KXCollectTableView : public QWidget {
public:
    explicit KXCollectTableView(QWidget* parent = nullptr);

    QWidget* collectionView() const { return m_collectionView; }
    // Only refers to the grid; a grid that is its child fills it.
    void setCollectionView(QWidget* view);
    QLabel* textField() const { return m_textField; }
    void setTextField(QLabel* label) { m_textField = label; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    QPointer<QWidget> m_collectionView;
    QPointer<QLabel> m_textField;
};
