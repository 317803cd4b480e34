#pragma once
// The window side of KXServerViewController: the server page's two fields,
// their titles and the reset button. Implemented by KXServerViewWidget;
// tests use a fake. Texts are UTF-8.
#include <string>

class KXServerView {
public:
    virtual ~KXServerView() = default;

    virtual std::string serverText() const = 0;
    virtual void setServerText(const std::string& text) = 0;
    virtual std::string portText() const = 0;
    virtual void setPortText(const std::string& text) = 0;
    virtual void setTitles(const std::string& serverTitle, const std::string& portTitle,
                           const std::string& resetTitle) = 0;
};
