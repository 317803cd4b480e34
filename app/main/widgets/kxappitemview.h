#pragma once
// One application tile: an icon over a name. KXAppItemView is the tile's
// view (the selected look, presses and double clicks); KXAppItempPrototype
// is the tile as its grid keeps it (selection, the application it shows,
// double clicks handed to the grid's delegate). Every tile has the
// prototype's size.
#include <QImage>
#include <QSize>
#include <QWidget>

#include <cstddef>
#include <memory>

class QLabel;
class KXAppGridView;
class KXAppItempPrototype;
class SAASAppNode;

class KXAppItemView : public QWidget {
public:
    explicit KXAppItemView(QWidget* parent = nullptr);

    // The fill behind a selected tile.
    static QColor selectedColor() { return QColor(138, 150, 165); }

    bool selected() const { return m_selected; }
    // Only stores; the item redraws.
    void setSelected(bool selected) { m_selected = selected; }
    // The receiver of presses and double clicks (not owned).
    KXAppItempPrototype* delegate() const { return m_delegate; }
    void setDelegate(KXAppItempPrototype* delegate) { m_delegate = delegate; }

    QLabel* imageView() const { return m_imageView; }
    QLabel* textField() const { return m_textField; }
    // Shows `name` under the icon, elided to the tile's width once the tile
    // is shown: measuring it loads the fonts of its script, which a hidden
    // tab does not need yet.
    void setName(const QString& name);

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // The press selects the tile in its grid; a second press of a double
    // click also reaches the delegate's doubleClick().
    void mousePressEvent(QMouseEvent* event) override;

private:
    void elideName();

    bool m_selected = false;
    bool m_nameElided = true;
    QString m_name;
    KXAppItempPrototype* m_delegate = nullptr;
    QLabel* m_imageView = nullptr;
    QLabel* m_textField = nullptr;
};

class KXAppItempPrototype {
public:
    // The tile `index` of `grid`; its view becomes a child of the grid.
    KXAppItempPrototype(KXAppGridView* grid, std::size_t index);

    static QSize tileSize() { return QSize(80, 84); }

    KXAppItemView* view() const { return m_view; }
    KXAppGridView* collectionView() const { return m_grid; }
    std::size_t index() const { return m_index; }

    bool isSelected() const { return m_view->selected(); }
    void setSelected(bool selected);
    const std::shared_ptr<SAASAppNode>& representedObject() const { return m_node; }
    // Fills the tile: the name, and the icon (the local icon or
    // "app_default_small" for an application with a domain, the image named
    // by the id otherwise).
    void setRepresentedObject(std::shared_ptr<SAASAppNode> node);
    // Shows `image` as the icon (a null image leaves it empty).
    void setIcon(const QImage& image);
    void doubleClick();
    void click() {}

private:
    KXAppGridView* m_grid;
    std::size_t m_index;
    KXAppItemView* m_view;
    std::shared_ptr<SAASAppNode> m_node;
};
