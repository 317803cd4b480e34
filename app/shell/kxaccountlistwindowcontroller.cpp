/*
 * Turns the saved records into rows and keeps the highlight as an index into those rows, not into
 * the results. Opening lays the rows out and then places the window; mouse and arrow keys go
 * through setSelectedView, which redraws on a real change. The window is optional: the state is
 * kept the same without one.
 */
#include "app/shell/kxaccountlistwindowcontroller.h"

#include <algorithm>

#include "app/shell/kxaccountlistwindow.h"

void KXAccountListWindowController::showAccountList(int fieldLeft, int fieldBottom) {
    m_width = kListWidth;
    // Rows first, so the window opens at the height of its rows.
    layoutaccountLists();
    // Closing first gives the window its closeWindow before a second openWindow when the list is
    // already showing.
    if (m_open) closeAccountListWindow();
    m_open = true;
    if (m_window) m_window->openWindow(fieldLeft - kLeftOfField, fieldBottom + kBelowField, m_width, m_height);
}

void KXAccountListWindowController::closeAccountListWindow() {
    if (!m_open) return;
    // Cleared before the window is told, so a loss of focus reported back during closeWindow ends
    // at the check above.
    m_open = false;
    if (m_window) m_window->closeWindow();
}

void KXAccountListWindowController::setResults(std::vector<Account> results) {
    m_results = std::move(results);
    // While closed, the rows keep the earlier records, and selectedAccount() answers from those
    // until the next opening.
    if (m_open) layoutaccountLists();
}

void KXAccountListWindowController::layoutaccountLists() {
    m_selected.reset();
    m_rows.clear();
    m_rows.reserve(m_results.size());
    int y = 0;
    for (const auto& record : m_results) {
        m_rows.push_back(Row{y, m_width, kRowHeight, record});
        y += kRowHeight;
    }
    if (!m_rows.empty()) m_selected = 0;
    // Four rows give 164; five would give 205 and are cut to 200; no rows give 0.
    m_height = std::min(contentHeight(), kMaxListHeight);
    if (m_window) {
        m_window->setWindowHeight(m_height);
        m_window->rowsChanged();
    }
}

std::optional<KXAccountListWindowController::Account> KXAccountListWindowController::selectedAccount() const {
    if (!m_selected || *m_selected >= m_rows.size()) return std::nullopt;
    return m_rows[*m_selected].record;
}

void KXAccountListWindowController::setSelectedView(std::optional<std::size_t> row) {
    if (row && *row >= m_rows.size()) row.reset();
    if (row == m_selected) return;
    m_selected = row;
    if (m_window) m_window->highlightChanged();
}

void KXAccountListWindowController::move(int step) {
    std::optional<std::size_t> next;
    if (!m_rows.empty()) {
        if (!m_selected)
            next = step < 0 ? m_rows.size() - 1 : 0;
        else if (step < 0 && *m_selected > 0)
            next = *m_selected - 1;
        else if (step > 0 && *m_selected + 1 < m_rows.size())
            next = *m_selected + 1;
    }
    // The scroll follows the row that was highlighted, a row up or down.
    const int from = m_selected ? m_rows[*m_selected].y : 0;
    // Asked for even at either end, where the highlight stays. Going down from row 2 (y 82)
    // scrolls to 123, the top of row 3.
    if (m_window) m_window->scrollContentTo(from + step * kRowHeight);
    if (next) userSetSelectedView(next);
}

void KXAccountListWindowController::mouseDownEvent(ClickPlace place, bool fieldBeingEdited, bool onFieldOrEditor) {
    if (!m_open) return;
    switch (place) {
    // A press in the list leaves it open, so that mouseUp is what closes it.
    case ClickPlace::List: return;
    case ClickPlace::ParentWindow:
        if (fieldBeingEdited && !onFieldOrEditor) closeAccountListWindow();
        return;
    case ClickPlace::OtherWindow: closeAccountListWindow(); return;
    }
}
