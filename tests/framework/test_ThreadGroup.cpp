/*
 * Tests how ThreadGroup handles the lifetime of Thread objects, using Work threads of four kinds
 * and two global counters, destroyed and finished. Threads that end, whether by returning or by
 * TerminateThreadException, are removed and deleted through the Qt event loop. Destroying a group
 * wakes a thread sleeping until stopped and waits for one that ignores the stop.
 */
#include "framework/Thread.h"
#include "support/QtApp.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <atomic>
#include <chrono>
#include <thread>

using namespace TAVO;

namespace {

std::atomic<int> destroyed{0};
std::atomic<int> finished{0};

class Work : public Thread {
public:
    enum Kind { Return, Terminate, SleepUntilStopped, IgnoreStop };
    Work(ThreadGroup* group, Kind kind) : Thread(group), kind_(kind) {}
    ~Work() override { ++destroyed; }

protected:
    void run() override {
        switch (kind_) {
        case Return:
            break;
        case Terminate:
            // Leaves run without reaching ++finished.
            throw TerminateThreadException();
        case SleepUntilStopped:
            // Loops so the thread leaves only once a stop has been requested, whatever ends each
            // sleep.
            while (!stopRequested())
                sleepUnlessStopped(60000);
            break;
        case IgnoreStop:
            // Never checks for a stop, so group destruction must wait out the full 400 ms.
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            break;
        }
        ++finished;
    }

private:
    Kind kind_;
};

// Processes Qt events until condition holds or five seconds pass.
void processEventsUntil(const std::function<bool()>& condition) {
    QElapsedTimer timer;
    timer.start();
    while (!condition() && timer.elapsed() < 5000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

} // namespace

TEST(ThreadGroup, FinishedThreadsAreDeletedByTheEventLoop) {
    testing_support::qtApp();
    ThreadGroup group;
    // The counters are globals shared by every test, so each test resets them.
    destroyed = 0;
    (new Work(&group, Work::Return))->start();
    (new Work(&group, Work::Terminate))->start();
    EXPECT_EQ(group.size(), 2);
    processEventsUntil([&] { return group.size() == 0; });
    EXPECT_EQ(group.size(), 0);
    EXPECT_EQ(destroyed, 2);
}

TEST(ThreadGroup, DestructionWakesSleepersAndWaitsForBusyThreads) {
    testing_support::qtApp();
    destroyed = 0;
    finished = 0;
    QElapsedTimer timer;
    auto group = std::make_unique<ThreadGroup>();
    auto* sleeper = new Work(group.get(), Work::SleepUntilStopped);
    auto* busy = new Work(group.get(), Work::IgnoreStop);
    sleeper->start();
    busy->start();
    // Gives both threads time to start before the group is destroyed.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    timer.start();
    group.reset();
    const qint64 elapsed = timer.elapsed();
    // The sleeper is woken instead of sleeping its minute; the busy one is waited for.
    EXPECT_LT(elapsed, 30000);
    EXPECT_EQ(finished, 2);
    EXPECT_EQ(destroyed, 2);
}
