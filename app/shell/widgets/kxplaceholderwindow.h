#pragma once
// The window kx shows until the login window takes its place.
#include <QWidget>

class KXPlaceholderWindow final : public QWidget {
public:
    explicit KXPlaceholderWindow(QWidget* parent = nullptr);
};
