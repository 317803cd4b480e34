#pragma once
// A push button that shows its alternate title and icon while it is held
// down, instead of a pushed-in look, and its own ones otherwise.
#include <QIcon>
#include <QPushButton>
#include <QString>

class KXContentButton : public QPushButton {
public:
    explicit KXContentButton(QWidget* parent = nullptr);

    QString alternateTitle() const { return m_alternateTitle; }
    void setAlternateTitle(const QString& title) { m_alternateTitle = title; }
    QIcon alternateImage() const { return m_alternateImage; }
    void setAlternateImage(const QIcon& image) { m_alternateImage = image; }

    // The title and icon drawn now.
    QString shownTitle() const;
    QIcon shownImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_alternateTitle;
    QIcon m_alternateImage;
};
