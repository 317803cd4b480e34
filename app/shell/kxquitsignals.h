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
    // Puts the previous handlers back.
    ~KXQuitSignals() override;

private:
    std::function<void()> m_onQuit;
    std::unique_ptr<QSocketNotifier> m_notifier;
};
