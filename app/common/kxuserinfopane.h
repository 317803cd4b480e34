#pragma once
// The own-profile window. Until it comes, showing it only counts.
class KXUserInfoPane {
public:
    virtual ~KXUserInfoPane() = default;
    virtual void showWindow() { ++m_shown; }
    int timesShown() const { return m_shown; }

private:
    int m_shown = 0;
};
