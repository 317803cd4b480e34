#pragma once
// SIGTERM and SIGINT as quit requests on the main loop: the handler writes a
// byte into a socket pair, and a notifier on the main thread reads it and
// calls the handler, so a signal takes the same quit path as the menu.
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

class KXQuitSignals : public QObject {
public:
    explicit KXQuitSignals(std::function<void()> onQuit, QObject* parent = nullptr);
    // Leaves both signals caught and ignored: the program is ending, and a
    // repeated signal must not end it before it has written its stores.
    ~KXQuitSignals() override;

private:
    std::function<void()> m_onQuit;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
