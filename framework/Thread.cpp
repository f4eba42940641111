/*
 * Each Thread runs its work on a new ThreadPrivate QThread. When run() returns, or throws
 * TerminateThreadException, the runner posts a DeleteThreadEvent to the group. The group deletes
 * the thread on its own thread if it is still listed. ThreadGroup's destructor asks every thread
 * to stop, waits for each one and deletes them all itself.
 */
#include "framework/Thread.h"

#include <QCoreApplication>
#include <QMutexLocker>

namespace TAVO {

void ThreadPrivate::run() {
    // The owner's mutex_ is held for the whole run.
    QMutexLocker lock(&owner_->mutex_);
    try {
        owner_->run();
    } catch (const TerminateThreadException&) {
    }
    // Posted last; ~Thread waits on runner_, so a deletion from the group's thread blocks until
    // this run() has returned.
    if (owner_->group_)
        QCoreApplication::postEvent(owner_->group_, new DeleteThreadEvent(owner_));
}

Thread::Thread(ThreadGroup* group) : group_(group) {
    if (group_) {
        std::lock_guard lock(group_->mutex_);
        group_->threads_.append(this);
    }
}

Thread::~Thread() {
    if (runner_) {
        runner_->wait();
        delete runner_;
    }
}

void Thread::start() {
    // A restart waits for the previous run and replaces its runner.
    if (runner_) {
        runner_->wait();
        delete runner_;
    }
    runner_ = new ThreadPrivate(this);
    runner_->start(QThread::InheritPriority);
}

void Thread::requestStop() {
    // Set before taking wakeMutex_. sleepUnlessStopped checks the flag under that mutex, so the
    // wake cannot fall between its check and its wait.
    stopRequested_ = true;
    QMutexLocker lock(&wakeMutex_);
    wakeUp_.wakeAll();
}

void Thread::sleepUnlessStopped(unsigned long ms) {
    QMutexLocker lock(&wakeMutex_);
    if (!stopRequested())
        wakeUp_.wait(&wakeMutex_, ms);
}

ThreadGroup::~ThreadGroup() {
    std::lock_guard lock(mutex_);
    // Works on a copy of the list, which is cleared afterwards.
    const QList<Thread*> threads = threads_;
    for (Thread* thread : threads) {
        thread->requestStop();
        if (thread->runner_)
            thread->runner_->wait();
    }
    // Delete events still queued for these threads die with this object, so the threads
    // are deleted here instead of being left behind.
    qDeleteAll(threads);
    threads_.clear();
}

qsizetype ThreadGroup::size() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

void ThreadGroup::customEvent(QEvent* event) {
    if (event->type() != DeleteThreadEvent::EventType)
        return;
    Thread* thread = static_cast<DeleteThreadEvent*>(event)->thread;
    std::lock_guard lock(mutex_);
    // Skips a thread already deleted, for instance by a second event for it.
    if (!threads_.contains(thread))
        return;
    delete thread;
    threads_.removeAll(thread);
}

} // namespace TAVO
