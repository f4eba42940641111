#pragma once

#include <QEvent>
#include <QList>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QWaitCondition>
#include <atomic>
#include <mutex>

namespace TAVO {

class ThreadGroup;
class Thread;

// Thrown inside a thread's work to end it at once; the runner treats it as a normal end.
class TerminateThreadException {};

class ThreadPrivate : public QThread {
public:
    explicit ThreadPrivate(Thread* owner) : owner_(owner) {}

protected:
    void run() override;

private:
    Thread* owner_;
};

// Short-lived work on its own thread, owned and deleted by a ThreadGroup once it ends.
class Thread {
public:
    explicit Thread(ThreadGroup* group);
    virtual ~Thread();
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start();
    bool stopRequested() const { return stopRequested_.load(); }

protected:
    virtual void run() = 0;

    // Sleeps up to `ms` milliseconds; returns early when a stop is requested.
    void sleepUnlessStopped(unsigned long ms);

private:
    friend class ThreadPrivate;
    friend class ThreadGroup;

    void requestStop();

    ThreadPrivate* runner_ = nullptr;
    QWaitCondition wakeUp_;
    QMutex wakeMutex_; // pairs with wakeUp_ so that a stop request is never missed
    QMutex mutex_;
    std::atomic<bool> stopRequested_{false};
    ThreadGroup* group_;
};

class DeleteThreadEvent : public QEvent {
public:
    static constexpr QEvent::Type EventType = QEvent::Type(1002);
    explicit DeleteThreadEvent(Thread* thread) : QEvent(EventType), thread(thread) {}
    Thread* thread;
};

// Owns threads; deletes each on its own (event-loop) thread when the thread's work has ended.
class ThreadGroup : public QObject {
public:
    ThreadGroup() = default;
    ~ThreadGroup() override;

    // Number of thread objects not yet deleted.
    qsizetype size() const;

protected:
    void customEvent(QEvent* event) override;

private:
    friend class Thread;

    mutable std::mutex mutex_;
    QList<Thread*> threads_;
};

} // namespace TAVO
