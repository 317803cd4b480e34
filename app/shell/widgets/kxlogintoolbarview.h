#pragma once
// The login panel's tool bar along its foot: the remember-password and
// auto-login check boxes and the network button on a band of grey 225
// whose two lower corners are curved as the panel's own (KXBaseView's
// radius) and whose upper corners are square.
#include <QColor>
#include <QWidget>

class QCheckBox;
class QPushButton;

class KXLoginToolBarView final : public QWidget {
public:
    explicit KXLoginToolBarView(QWidget* parent = nullptr);

    static QColor bandColor() { return QColor(225, 225, 225); }

    QCheckBox* remeberbtn() const { return m_remeberbtn; }
    QCheckBox* autologinbtn() const { return m_autologinbtn; }
    QPushButton* networkSetting() const { return m_networkSetting; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCheckBox* m_remeberbtn = nullptr;
    QCheckBox* m_autologinbtn = nullptr;
    QPushButton* m_networkSetting = nullptr;
};
