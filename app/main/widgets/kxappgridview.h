#pragma once
// A grid of application tiles, lines of as many tiles as fit in its width
// (at least one), in list order. One tile at most is selected: a press on a
// tile selects it, a press beside the tiles clears the selection, and every
// change is reported to selectionChanged. New content clears the selection
// without a report. Double clicks go to the delegate (the controller).
#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/main/widgets/kxappitemview.h"

class KXAppListController;
class SAASAppNode;

class KXAppGridView : public QWidget {
public:
    // The local icon of an application id (kind 2 of the head images by
    // default), null while there is none.
    using IconLoader = std::function<QImage(const std::string& appId)>;

    explicit KXAppGridView(QWidget* parent = nullptr);
    ~KXAppGridView() override;

    KXAppListController* delegate() const { return m_delegate; }
    void setDelegate(KXAppListController* delegate) { m_delegate = delegate; }
    void setIconLoader(IconLoader loader);
    QImage loadIcon(const std::string& appId) const;

    void setContent(const std::vector<std::shared_ptr<SAASAppNode>>& nodes);
    std::size_t count() const { return m_items.size(); }
    KXAppItempPrototype* itemAtIndex(std::size_t index) const;

    std::vector<std::size_t> selectionIndexes() const;
    // Selects the tiles (the last index wins; none clears) and reports a
    // change.
    void setSelectionIndexes(const std::vector<std::size_t>& indexes);
    std::function<void(const std::vector<std::size_t>&)> selectionChanged;

    // Where tile `index` lies in the current width.
    QRect frameForItemAtIndex(std::size_t index) const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void layoutTiles();

    KXAppListController* m_delegate = nullptr;
    IconLoader m_iconLoader;
    std::vector<std::unique_ptr<KXAppItempPrototype>> m_items;
    std::ptrdiff_t m_selected = -1;
};
