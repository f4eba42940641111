#pragma once

#include "messaging/Packet.h"
#include "scheduler/ScheduleStore.h"

#include <QDateTime>
#include <QMutex>
#include <QThread>
#include <QWaitCondition>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace SchedulerTiming {
// A command planned less than this ahead of a pass is sent by that pass.
constexpr std::chrono::seconds DueWindow{5};
// The longest the timer sleeps while something is planned.
constexpr std::chrono::seconds MaxWait{300};
} // namespace SchedulerTiming

// Where the timer takes "now" from; tests set it.
class Clock {
public:
    virtual ~Clock() = default;
    // Local time in whole seconds, the resolution of every stored time.
    virtual QDateTime now() const = 0;
};

class SystemClock : public Clock {
public:
    QDateTime now() const override;
};

// A stored command on its way: it travels as exactly the registered text.
class CSendCommand : public TAVO::RequestPacket {
public:
    CSendCommand(const QString& command, QString text)
        : RequestPacket(command), text_(std::move(text)) {}
    ~CSendCommand() override = default;

    // The bytes are UTF-16LE code units, as the framework serialises packets.
    void fromXml(const QByteArray& bytes) override;
    void toXml(QByteArray& out) override;

    const QString& text() const { return text_; }

    // The command a stored message names in its last root attribute; null when the markers are
    // missing or the name is empty.
    static std::unique_ptr<CSendCommand> fromStored(const QString& commandToSend);

private:
    QString text_;
};

// Takes each due command; the service hands it to the asynchronous sender.
using CommandSender = std::function<void(std::unique_ptr<CSendCommand>)>;

// How long to sleep before the next pass; none means until woken.
std::optional<std::chrono::milliseconds> waitBeforeNextPass(const QDateTime& next,
                                                            const QDateTime& now);

// Works through the store in passes: sends what is due, plans every item's next time and sleeps
// until the earliest of them, a change to the store or a stop.
class CTAVOSchThread : public QThread {
public:
    CTAVOSchThread(ScheduleStore& store, const Clock& clock, CommandSender sender);
    // Stops the loop and waits for it to end.
    ~CTAVOSchThread() override;

    // One pass under the store lock; the earliest next time, or none.
    QDateTime SchedulePass();
    // The first time on the item's grid not earlier than now plus the due window; none when
    // nothing is left to run.
    QDateTime NextOccurrence(const QDateTime& start, quint32 intervalType,
                             quint32 intervalValue) const;
    void Wake();

protected:
    void run() override;

private:
    void planItem(ScheduleItem& item, const QDateTime& now, QDateTime& earliest);

    // Guarded by mutex_. A wake that arrives during a pass leaves wakePending_ set, so the loop
    // passes again instead of sleeping through it.
    bool stop_ = false;
    bool wakePending_ = false;
    QWaitCondition wakeCondition_;
    QMutex mutex_;

    ScheduleStore& store_;
    const Clock& clock_;
    CommandSender sender_;
};
