#pragma once
// The drop-down list of saved accounts that opens under a text field: one
// 41-point row per record with its account name, the highlight moved by the
// mouse and by the arrow keys, closed by a mouse-up in the list, by a click
// outside it, or when the field's window loses focus. It reports to no one:
// after it closes, the last highlighted row stays selected and
// selectedAccount() gives its record. Nothing in the client opens it (the
// login window uses the grid picker); it is kept and tested.
//
// Main thread only; Qt Core at most.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/services/kxuserdbservice.h"

class KXAccountListWindow;

class KXAccountListWindowController {
public:
    using Account = KXUserDBService::Account;

    static constexpr int kRowHeight = 41;
    static constexpr int kListWidth = 255;
    static constexpr int kMaxListHeight = 200;
    // The width of the window before its first opening.
    static constexpr int kInitialWidth = 20;
    // Where the list opens: its top left this far left of and below the
    // text field's bottom-left corner.
    static constexpr int kLeftOfField = 18;
    static constexpr int kBelowField = 10;

    // Where a mouse click landed, for closing on clicks outside.
    enum class ClickPlace { List, ParentWindow, OtherWindow };

    struct Row {
        int y = 0;
        int width = 0;
        int height = kRowHeight;
        Account record;
    };

    KXAccountListWindowController() = default;
    KXAccountListWindowController(const KXAccountListWindowController&) = delete;
    KXAccountListWindowController& operator=(const KXAccountListWindowController&) = delete;

    // Not owned; the window unsets itself when it goes.
    void setWindow(KXAccountListWindow* window) { m_window = window; }
    KXAccountListWindow* window() const { return m_window; }

    // Opens the list under the text field whose bottom-left corner is at
    // (fieldLeft, fieldBottom) on the screen; the rows are laid out again.
    void showAccountList(int fieldLeft, int fieldBottom);
    void closeAccountListWindow();
    bool isOpen() const { return m_open; }

    // Stored; the rows follow at once when the list is open, else at the
    // next opening.
    void setResults(std::vector<Account> results);
    const std::vector<Account>& results() const { return m_results; }

    // Rows from the records, the first highlighted; the window's height
    // follows (41 points a row, at most 200, the rest scrolls).
    void layoutaccountLists();
    const std::vector<Row>& visibleViews() const { return m_rows; }
    int contentHeight() const { return kRowHeight * int(m_rows.size()); }
    int windowWidth() const { return m_width; }
    int windowHeight() const { return m_height; }

    // The highlighted row, if any, and its record.
    std::optional<std::size_t> selectedView() const { return m_selected; }
    std::optional<Account> selectedAccount() const;
    // Moves the highlight; a row number past the rows clears it.
    void setSelectedView(std::optional<std::size_t> row);
    void userSetSelectedView(std::optional<std::size_t> row) { setSelectedView(row); }

    // The window's events.
    void mouseEntered(std::size_t row) { userSetSelectedView(row); }
    void mouseUp() { closeAccountListWindow(); }
    void moveUp() { move(-1); }
    void moveDown() { move(+1); }
    // A mouse press (left or right) or right release anywhere in the
    // application while open. In the field's window the list closes only
    // when the field is being edited and the click is neither on the field
    // nor on its editor.
    void mouseDownEvent(ClickPlace place, bool fieldBeingEdited, bool onFieldOrEditor);
    void parentWindowDidResignKey() { closeAccountListWindow(); }

private:
    void move(int step);

    KXAccountListWindow* m_window = nullptr;
    std::vector<Account> m_results;
    std::vector<Row> m_rows;
    std::optional<std::size_t> m_selected;
    bool m_open = false;
    int m_width = kInitialWidth;
    int m_height = kRowHeight;
};
