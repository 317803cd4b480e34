#pragma once
// The window side of the saved-account grid picker: what
// KXAccountListViewController asks of the view that shows its cells.
// Implemented by KXAccountListViewWidget; tests use a fake.

class KXAccountListView {
public:
    virtual ~KXAccountListView() = default;
    // The records changed: draw every cell again from the controller (head
    // images are read again as well).
    virtual void reloadItems() = 0;
};
