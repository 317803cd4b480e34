#pragma once
// A small main window until the full one comes: the signed-in name, Quit and
// Switch account. Closing it does not end the application.
#include <QWidget>

#include <functional>
#include <string>

#include "app/shell/kxshellmainwindow.h"

class QLabel;

class KXSimpleMainWindow final : public QWidget, public KXShellMainWindow {
public:
    KXSimpleMainWindow(std::function<void()> quit, std::function<void()> switchAccount, QWidget* parent = nullptr);

    void showWindow() override;
    void setSignedInName(const std::string& name) override;

private:
    QLabel* m_name;
};
