#pragma once
// The settings' about page: product name, "Version <client version> (build
// <build number>)" from the core's configuration, and the company line.
// The texts are filled once, when the page loads.
#include <string>

#include "app/shell/kxaboutview.h"

class KXAboutViewController {
public:
    void setView(KXAboutView* view) { m_view = view; }
    KXAboutView* view() const { return m_view; }
    void awakeFromNib();

    static std::string versionText();
    static std::string companyText();

private:
    KXAboutView* m_view = nullptr;
};
