#pragma once
// The window side of the about texts: the settings' about page and the
// About window. Implemented by KXAboutViewWidget and
// KXMenuAboutWindowWidget; tests use fakes. Texts are UTF-8; an empty
// product name leaves that line out.
#include <string>

class KXAboutView {
public:
    virtual ~KXAboutView() = default;
    virtual void setAboutTexts(const std::string& productName, const std::string& version,
                               const std::string& company) = 0;
};
