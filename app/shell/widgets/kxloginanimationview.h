#pragma once
// The ring that turns over the head photo while a login runs: an arc drawn
// with QPainter, turned once a second by a main-loop timer.
#include <QWidget>

#include <cstdint>

class KXLoginAnimationView final : public QWidget {
public:
    explicit KXLoginAnimationView(QWidget* parent = nullptr);
    ~KXLoginAnimationView() override;

    void startAnimation();
    void stopAnimation();
    bool isRunning() const { return m_timer != 0; }
    double angle() const { return m_angle; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::uint64_t m_timer = 0;
    double m_angle = 0.0;
};
