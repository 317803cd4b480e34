#pragma once
// The saved-account grid picker of the login window: a fixed grid of two rows
// of four head images; cell i (row-major from the top left, tag i) stands for
// record i of results(), so records after the eighth are not shown. A click
// on a cell reports that cell's record to the delegate, or nothing (nullopt)
// for a cell without one. The picker never adds, changes or removes saved
// accounts.
//
// Main thread only. Qt Core at most: the head images themselves are the
// widget's business; here only the request that makes the picture worker
// fetch newer ones.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/storage/services/kxuserdbservice.h"

class KXAccountListView;

class KXAccountListViewControllerDelegate {
public:
    // The record of the clicked cell, unchanged, or nullopt for a cell
    // without a record. The receiver may replace the picker's results, clear
    // its delegate or hide its view from here.
    virtual void selectedAccount(const std::optional<KXUserDBService::Account>& account) = 0;

protected:
    ~KXAccountListViewControllerDelegate() = default;
};

class KXAccountListViewController {
public:
    using Account = KXUserDBService::Account;

    // Where everything sits in the picker's view, in points from its top
    // left. The same for every number of records: the grid always has eight
    // cells and those without a record show the default head image.
    struct Layout {
        int columns = 0;
        int rows = 0;
        int cellCount = 0;
        // Cells that stand for a record: min(records, cellCount).
        int shownCount = 0;
        int cellSize = 0;
        int columnSpacing = 0;
        int rowSpacing = 0;
        int gridX = 0;
        int gridY = 0;
        int gridWidth = 0;
        int gridHeight = 0;
        int viewWidth = 0;
        int viewHeight = 0;
    };
    struct Rect {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
        bool operator==(const Rect&) const = default;
    };
    // One cell of the grid: its tag and the account name of its record, when
    // it has one.
    struct Cell {
        int tag = 0;
        std::optional<std::string> account;
    };

    KXAccountListViewController() = default;
    KXAccountListViewController(const KXAccountListViewController&) = delete;
    KXAccountListViewController& operator=(const KXAccountListViewController&) = delete;

    static constexpr int cellSize() { return 48; }
    static constexpr int numberOfColumn() { return 4; }
    static constexpr int numberOfRow() { return 2; }
    static Layout layoutFor(std::size_t recordCount);
    // The cell's square in the view; an empty rectangle for a tag outside
    // the grid.
    static Rect cellRect(int tag);
    // The tag of the cell under a point of the view, or -1 (the spacing
    // between cells belongs to no cell).
    static int cellAt(int x, int y);

    // The records to show, most recently used first (as the account service
    // lists them). Every set asks for each record's head image (all of them,
    // shown or not) and has the view draw the cells again.
    void setResults(std::vector<Account> results);
    const std::vector<Account>& results() const { return m_results; }

    // Not owned; nullptr reports to no one.
    void setDelegate(KXAccountListViewControllerDelegate* delegate) { m_delegate = delegate; }
    KXAccountListViewControllerDelegate* delegate() const { return m_delegate; }

    // The view that shows the cells (not owned; it unsets itself when it goes).
    void setView(KXAccountListView* view) { m_view = view; }
    KXAccountListView* view() const { return m_view; }

    // Asked with each record's account name on setResults: the login window
    // passes the head-image helper's big-image lookup, whose call fetches a
    // newer copy from the picture service. Unset, nothing is asked.
    void setHeadImageRequest(std::function<void(const std::string& account)> request) {
        m_headImageRequest = std::move(request);
    }

    // The grid's cells, tags 0 to 7, in order.
    std::vector<Cell> cells() const;

    // A click on the cell with this tag: the delegate gets that cell's
    // record, or nullopt for a cell without one (or a tag outside the grid).
    // Once per click; nothing is remembered between clicks.
    void itemClicked(int tag);

private:
    std::vector<Account> m_results;
    KXAccountListViewControllerDelegate* m_delegate = nullptr;
    KXAccountListView* m_view = nullptr;
    std::function<void(const std::string&)> m_headImageRequest;
};
