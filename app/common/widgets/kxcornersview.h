#pragma once
// The container of a custom menu's rows (the saved-account drop-down): rows
// stack from the top and it draws nothing of its own. Its selected rows are
// the highlighted ones.
#include <QWidget>

#include <vector>

class KXCustomHightMenuView;

class KXCornersView : public QWidget {
public:
    explicit KXCornersView(QWidget* parent = nullptr);

    // The rows (direct children that are menu rows), top to bottom.
    std::vector<KXCustomHightMenuView*> rows() const;
    // The highlighted rows.
    std::vector<KXCustomHightMenuView*> selectedRows() const;
};
