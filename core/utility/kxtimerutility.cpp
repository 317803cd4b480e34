#include "core/utility/kxtimerutility.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <utility>

#include "core/utility/kxdispatchthreadhelp.h"
#include "platform/clock.h"
#include "platform/dispatchqueue.h"

KXTimerUtility* KXTimerUtility::sharedInstance() {
    static KXTimerUtility* const instance = new KXTimerUtility;
    return instance;
}

bool KXTimerUtility::performBlockOnCallThread(Block block, double afterDelay) {
    return sharedInstance()->performBlockOnCallThreadAfterDelay(std::move(block), afterDelay);
}

bool KXTimerUtility::performBlockOnCallThreadAfterDelay(Block block, double afterDelay) {
    if (!block) return false;
    const std::chrono::milliseconds delay = delayFromSeconds(afterDelay);
    // Copies of the work share the one closure, so it runs at most once and
    // is released when the work runs or is dropped.
    auto runningBlock = std::make_shared<Block>(std::move(block));
    auto work = [this, runningBlock] { performBlockTimer(*runningBlock); };

    // The innermost context wins: a queue's task running on a named thread
    // (or a manual queue run on the main thread) is called back on its queue.
    const std::shared_ptr<platform::DispatchQueue> queue = platform::DispatchQueue::current();
    const std::shared_ptr<platform::DispatchQueue> mainQueue = platform::DispatchQueue::main();
    if (queue && queue != mainQueue) {
        queue->after(delay, std::move(work));
        return true;
    }
    if (auto runLoop = KXDispatchThreadHelp::Thread::currentThread()->runLoop()) {
        return runLoop->performAfter(delay, std::move(work));
    }
    if (queue) {
        queue->after(delay, std::move(work));
        return true;
    }
    return false;
}

void KXTimerUtility::performBlockTimer(Block& runningBlock) {
    Block block = std::move(runningBlock);
    runningBlock = nullptr;
    if (block) block();
}

std::chrono::milliseconds KXTimerUtility::delayFromSeconds(double seconds) {
    const double longest = double(platform::kLongestDelay.count());
    if (!(seconds > 0)) return std::chrono::milliseconds(0);
    const double milliseconds = std::ceil(seconds * 1000.0);
    return std::chrono::milliseconds(std::int64_t(std::min(milliseconds, longest)));
}
