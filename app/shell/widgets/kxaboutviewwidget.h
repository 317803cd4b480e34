#pragma once
// The about texts, centred one under the other: product name (bold,
// left out when empty), version line, company line. The settings' about
// page and the About window both show one.
#include <QWidget>

#include "app/shell/kxaboutview.h"

class QLabel;

class KXAboutViewWidget final : public QWidget, public KXAboutView {
public:
    explicit KXAboutViewWidget(QWidget* parent = nullptr);

    void setAboutTexts(const std::string& productName, const std::string& version, const std::string& company) override;

    QLabel* aboutTextField() const { return m_aboutTextField; }
    QLabel* aboutVersionTextField() const { return m_aboutVersionTextField; }
    QLabel* aboutCompleTextField() const { return m_aboutCompleTextField; }

private:
    QLabel* m_aboutTextField = nullptr;
    QLabel* m_aboutVersionTextField = nullptr;
    QLabel* m_aboutCompleTextField = nullptr;
};
