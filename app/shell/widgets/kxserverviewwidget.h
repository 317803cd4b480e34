#pragma once
// The settings' server page: server and port fields with their titles and
// the reset button. The port field takes digits only. Shows what
// KXServerViewController decides; the reset button and the end of editing
// in either field go to it.
#include <QWidget>

#include <string>

#include "app/shell/kxserverview.h"

class KXServerViewController;
class QLabel;
class QLineEdit;
class QPushButton;

class KXServerViewWidget final : public QWidget, public KXServerView {
public:
    explicit KXServerViewWidget(KXServerViewController* controller, QWidget* parent = nullptr);
    ~KXServerViewWidget() override;

    std::string serverText() const override;
    void setServerText(const std::string& text) override;
    std::string portText() const override;
    void setPortText(const std::string& text) override;
    void setTitles(const std::string& serverTitle, const std::string& portTitle,
                   const std::string& resetTitle) override;

    // For tests: the parts a user works with.
    QLineEdit* serverTextField() const { return m_serverTextField; }
    QLineEdit* portTextField() const { return m_portTextField; }
    QPushButton* resetbtn() const { return m_resetbtn; }

private:
    KXServerViewController* m_controller;
    QLineEdit* m_serverTextField = nullptr;
    QLineEdit* m_portTextField = nullptr;
    QLabel* m_serverTitle = nullptr;
    QLabel* m_portTitle = nullptr;
    QPushButton* m_resetbtn = nullptr;
};
