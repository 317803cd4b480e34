#pragma once
// Search as you type under the main window's search field, as the main
// window uses it: where the results pop up and how wide they are. Until the
// search comes it keeps both and tells its delegate nothing.
class KXSearchControllerDelegate {
public:
    virtual ~KXSearchControllerDelegate() = default;
    virtual void onSelectItem() {}
    virtual void willShowSearchResult() {}
};

class KXSearchPane {
public:
    virtual ~KXSearchPane() = default;
    virtual void setDelegate(KXSearchControllerDelegate* delegate) { m_delegate = delegate; }
    KXSearchControllerDelegate* delegate() const { return m_delegate; }
    // The results' top-left corner in window coordinates.
    virtual void setPosition(int x, int y) {
        m_x = x;
        m_y = y;
    }
    virtual void setWidth(int width) { m_width = width; }
    int x() const { return m_x; }
    int y() const { return m_y; }
    int width() const { return m_width; }

private:
    KXSearchControllerDelegate* m_delegate = nullptr;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
};
