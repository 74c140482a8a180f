#pragma once
// Paces a view's repaints for received text. A flood changes the view thousands of times a
// second, and painting each change would cost more than taking the bytes in: the first
// change after a quiet spell shows within a frame, and while changes keep coming the view
// catches up a few times a second.

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <functional>
#include <utility>

class RepaintPacer : public QObject {
public:
    explicit RepaintPacer(std::function<void()> repaint, QObject* parent = nullptr)
        : QObject(parent), repaint_(std::move(repaint)) {
        timer_.setSingleShot(true);
        connect(&timer_, &QTimer::timeout, this, [this] {
            lastRepaint_.start();
            repaint_();
        });
    }

    // Asks for a repaint; one is already coming when asked again before it.
    void changed() {
        if (timer_.isActive())
            return;
        const bool flowing = lastRepaint_.isValid() && lastRepaint_.elapsed() < kQuietMs;
        timer_.start(flowing ? kFlowingFrameMs : kFrameMs);
    }

    // Drops the repaint asked for and not yet done: the owner has shown something else.
    void cancel() { timer_.stop(); }

private:
    static constexpr int kFrameMs = 40;
    static constexpr int kFlowingFrameMs = 100;
    // Changes closer than this to the last repaint count as one flow.
    static constexpr int kQuietMs = 150;

    std::function<void()> repaint_;
    QTimer timer_;
    QElapsedTimer lastRepaint_;
};
