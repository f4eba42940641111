/*
 * Test helpers for the scheduler: a parser for local times, a scoped TZ setting, a Clock whose
 * time the test sets, and a recorder for the commands the scheduler sends. ManualClock and
 * SentCommands guard their state with a mutex. A scheduler thread can read the clock and send
 * commands while the test thread sets the time and inspects or waits for what arrived.
 */
#pragma once

#include "scheduler/SchedulerThread.h"

#include <QDateTime>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace scheduler_testing {

// Local time from "yyyy-MM-ddTHH:mm:ss".
inline QDateTime at(const char* text) {
    // The text carries no offset, so Qt reads it as local time and the result depends on the TZ in
    // force; tests pair this with TimeZone.
    return QDateTime::fromString(QString::fromLatin1(text), Qt::ISODate);
}

// Sets the process time zone for the life of the object.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* old = std::getenv("TZ"))
            previous_ = old;
        // tzset makes the C library reread TZ now, rather than keep the zone it loaded earlier.
        setenv("TZ", zone, 1);
        tzset();
    }
    // Restores the earlier TZ, or removes TZ if there was none, and calls tzset again.
    ~TimeZone() {
        if (previous_)
            setenv("TZ", previous_->c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    TimeZone(const TimeZone&) = delete;
    TimeZone& operator=(const TimeZone&) = delete;

private:
    std::optional<std::string> previous_;
};

class ManualClock : public Clock {
public:
    explicit ManualClock(QDateTime now) : now_(std::move(now)) {}
    QDateTime now() const override {
        std::lock_guard lock(mutex_);
        return now_;
    }
    void set(QDateTime now) {
        std::lock_guard lock(mutex_);
        now_ = std::move(now);
    }

private:
    mutable std::mutex mutex_;
    QDateTime now_;
};

// Keeps what the timer sends: command name and text.
class SentCommands {
public:
    struct Sent {
        QString command;
        QString text;
    };

    CommandSender sender() {
        // The lambda captures this, so the recorder must outlive every sender it hands out.
        return [this](std::unique_ptr<CSendCommand> command) {
            std::lock_guard lock(mutex_);
            sent_.push_back({command->command(), command->text()});
            arrived_.notify_all();
        };
    }
    std::vector<Sent> all() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    // Waits up to 30 seconds and returns false on timeout; it returns true at once if count
    // commands have already arrived.
    bool waitForCount(size_t count) {
        std::unique_lock lock(mutex_);
        return arrived_.wait_for(lock, std::chrono::seconds(30),
                                 [&] { return sent_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<Sent> sent_;
};

} // namespace scheduler_testing
