#pragma once
// Runs Qt's event loop until a condition holds or a time limit passes,
// looking every `interval`; answers the condition at the end.
#include <QEventLoop>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace kxtest {

inline bool spinQtUntil(const std::function<bool()>& done, std::chrono::milliseconds limit,
                        std::chrono::milliseconds interval = std::chrono::milliseconds(5)) {
    if (done()) return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(interval);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (done()) loop.quit();
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    poll.start();
    loop.exec();
    return done();
}

}  // namespace kxtest
