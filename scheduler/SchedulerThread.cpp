/*
 * Runs the scheduler's timer thread: each pass, under the store's lock, sends the commands due
 * within the window, plans each item's next run on a grid counted from its start in hours, days or
 * months, and returns the earliest planned time, which sets how long the thread sleeps. Sent
 * commands are CSendCommand packets named from the stored text and carrying that text as UTF-16LE.
 * The loop never holds its own mutex_ and the store's lock together, because the store calls Wake
 * under its lock.
 */
#include "scheduler/SchedulerThread.h"

#include "framework/Logging.h"

#include <QDeadlineTimer>
#include <QMutexLocker>
#include <algorithm>

using namespace std::chrono;

namespace {

constexpr qint64 SecondsPerHour = 3600;

// A local date-time that exists: a wall time that a daylight-saving change skips is moved
// forward by the length of the gap, so the item still runs that day instead of being lost.
QDateTime localDateTime(const QDate& date, const QTime& time) {
    const QDateTime plain(date, time);
    if (plain.isValid())
        return plain;
    // Example: with offset +01:00 before a gap and +02:00 after, 02:30 is read as 02:30+01:00,
    // that is 01:30 UTC, which shows locally as 03:30. The offset comes from the same wall time a
    // day earlier.
    const int offsetBefore = QDateTime(date.addDays(-1), time).offsetFromUtc();
    return QDateTime(date, time, Qt::OffsetFromUTC, offsetBefore).toLocalTime();
}

// The month `months` after the month of `date`, on `day` cut to that month's length.
QDate monthOnDay(const QDate& date, qint64 months, int day) {
    // Months are counted from year zero: month 11 of year y plus 3 gives index 12y + 13, so month
    // 2 of year y + 1, with day 31 cut to that month's last day.
    const qint64 index = qint64(date.year()) * 12 + (date.month() - 1) + months;
    const int year = int(index / 12);
    const int month = int(index % 12) + 1;
    return QDate(year, month, std::min(day, QDate(year, month, 1).daysInMonth()));
}

qint64 floorMod(qint64 value, qint64 divisor) {
    // Never negative for a positive divisor: floorMod(-3, 5) is 2, where % alone gives -3.
    return ((value % divisor) + divisor) % divisor;
}

// The first candidate at or after `due` for each kind of repetition (weekly counts as daily).
QDateTime firstCandidate(const QDateTime& start, quint32 type, const QDateTime& due) {
    switch (type) {
    case OccurHourly: {
        // Start's minute and second inside due's hour, or the hour after when due is later: minute
        // 15 with due 10:20:00 gives 11:15:00.
        const QTime atHour(due.time().hour(), start.time().minute(), start.time().second());
        const QDateTime candidate = localDateTime(due.date(), atHour);
        return due.time() <= atHour ? candidate : candidate.addSecs(SecondsPerHour);
    }
    case OccurDaily:
        // Today only when due is strictly before the start's time of day; an equal time moves to
        // tomorrow.
        return localDateTime(due.time() < start.time() ? due.date() : due.date().addDays(1),
                             start.time());
    case OccurMonthly: {
        const QDateTime thisMonth =
            localDateTime(monthOnDay(due.date(), 0, start.date().day()), start.time());
        if (thisMonth > due)
            return thisMonth;
        return localDateTime(monthOnDay(due.date(), 1, start.date().day()), start.time());
    }
    default:
        return {};
    }
}

// Moves a candidate onto the grid start, start + step, start + 2 step, ... counted in whole
// calendar units. Months are rebuilt from the start's day, so a day cut short in one month
// does not stay cut short in later ones (31 January every three months gives 30 April).
QDateTime alignToGrid(const QDateTime& start, quint32 type, qint64 step, const QDateTime& first) {
    const qint64 days = start.date().daysTo(first.date());
    switch (type) {
    case OccurHourly: {
        // Wall-clock hours since start, raised to the next multiple of step: step 3, start 10:15,
        // first 15:15 the same day gives units 5, remainder 2, so one hour more, 16:15.
        const qint64 units = 24 * days + first.time().hour() - start.time().hour();
        return first.addSecs(floorMod(step - floorMod(units, step), step) * SecondsPerHour);
    }
    case OccurDaily: {
        // Weekly, first three days after start: step 7, advance 4, so one week after start.
        const qint64 advance = floorMod(step - floorMod(days, step), step);
        return localDateTime(first.date().addDays(advance), start.time());
    }
    default: {
        const qint64 units = 12 * qint64(first.date().year() - start.date().year()) +
                             first.date().month() - start.date().month();
        // Start on day 31 of month 1, step 3, first in month 3: units 2, advance 1, so day 30 of
        // month 4.
        const qint64 advance = floorMod(step - floorMod(units, step), step);
        return localDateTime(monthOnDay(first.date(), advance, start.date().day()), start.time());
    }
    }
}

} // namespace

QDateTime SystemClock::now() const {
    return QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
}

void CSendCommand::fromXml(const QByteArray& bytes) {
    // Two bytes per code unit, low byte first; an odd trailing byte is ignored.
    text_.resize(bytes.size() / 2);
    for (qsizetype i = 0; i < text_.size(); ++i)
        text_[i] = QChar(char16_t(uchar(bytes[2 * i]) | (uchar(bytes[2 * i + 1]) << 8)));
}

void CSendCommand::toXml(QByteArray& out) {
    out.resize(text_.size() * 2);
    for (qsizetype i = 0; i < text_.size(); ++i) {
        out[2 * i] = char(text_[i].unicode() & 0xff);
        out[2 * i + 1] = char(text_[i].unicode() >> 8);
    }
}

std::unique_ptr<CSendCommand> CSendCommand::fromStored(const QString& commandToSend) {
    static const QString Opening = QStringLiteral("command=\"");
    static const QString Closing = QStringLiteral("\">");
    const qsizetype opening = commandToSend.indexOf(Opening);
    // Refuses both a missing marker (-1) and one at position 0.
    if (opening <= 0)
        return nullptr;
    const qsizetype nameStart = opening + Opening.size();
    const qsizetype closing = commandToSend.indexOf(Closing, nameStart);
    // In <X command="Foo"> the name starts at 12 and the closing at 15, giving Foo; an empty name
    // puts closing at nameStart and is refused.
    if (closing <= nameStart)
        return nullptr;
    return std::make_unique<CSendCommand>(commandToSend.mid(nameStart, closing - nameStart),
                                          commandToSend);
}

std::optional<milliseconds> waitBeforeNextPass(const QDateTime& next, const QDateTime& now) {
    if (!next.isValid())
        return std::nullopt;
    const seconds left(next.toSecsSinceEpoch() - now.toSecsSinceEpoch());
    // Past times give 0 and long ones the cap: 20 s left gives 20000 ms, 1000 s gives 300000 ms.
    return std::clamp<milliseconds>(left, milliseconds(0), SchedulerTiming::MaxWait);
}

CTAVOSchThread::CTAVOSchThread(ScheduleStore& store, const Clock& clock, CommandSender sender)
    : store_(store), clock_(clock), sender_(std::move(sender)) {
    store_.setWakeUp([this] { Wake(); });
}

CTAVOSchThread::~CTAVOSchThread() {
    {
        QMutexLocker lock(&mutex_);
        stop_ = true;
        wakeCondition_.wakeAll();
    }
    wait();
    store_.setWakeUp({});
}

void CTAVOSchThread::Wake() {
    QMutexLocker lock(&mutex_);
    wakePending_ = true;
    wakeCondition_.wakeAll();
}

void CTAVOSchThread::run() {
    QMutexLocker lock(&mutex_);
    while (!stop_) {
        // Cleared before the pass, so any Wake from this point on forces another pass.
        wakePending_ = false;
        // The pass takes the store lock, under which the store wakes us: never hold both.
        lock.unlock();
        const QDateTime next = SchedulePass();
        if (next.isValid())
            TAVO::info() << "Next time: " << next.toString();
        const auto wait = waitBeforeNextPass(next, clock_.now());
        if (wait)
            TAVO::info() << "Next schedule check: " << wait->count() << " ms.";
        else
            TAVO::info() << "Next schedule check: infinitive.";
        lock.relock();
        if (stop_ || wakePending_)
            continue;
        if (wait)
            wakeCondition_.wait(&mutex_, QDeadlineTimer(wait->count()));
        else
            wakeCondition_.wait(&mutex_);
    }
}

QDateTime CTAVOSchThread::SchedulePass() {
    return store_.withItems([this](ScheduleStore::Items& items) {
        QDateTime earliest;
        if (items.empty())
            return earliest;
        const QDateTime now = clock_.now();
        TAVO::info() << "Now: " << now.toString();
        for (auto& [serviceName, serviceItems] : items) {
            for (auto& [id, item] : serviceItems)
                planItem(item, now, earliest);
        }
        return earliest;
    });
}

void CTAVOSchThread::planItem(ScheduleItem& item, const QDateTime& now, QDateTime& earliest) {
    if (item.NextTime.isValid()) {
        const qint64 left = item.NextTime.toSecsSinceEpoch() - now.toSecsSinceEpoch();
        TAVO::info() << "Planned start time: " << item.NextTime.toString();
        TAVO::info() << "Next task time: " << item.NextTime.toString();
        TAVO::info() << "time left: " << left;
        // Overdue items, with negative left, are sent too. NextTime is cleared first so the item
        // is replanned below; a command whose name cannot be read is dropped unsent but still
        // replanned.
        if (left < SchedulerTiming::DueWindow.count()) {
            TAVO::info() << "Send command: " << item.CommandToSend;
            item.NextTime = QDateTime();
            if (auto command = CSendCommand::fromStored(item.CommandToSend))
                sender_(std::move(command));
        }
    }
    if (!item.NextTime.isValid()) {
        // For a once item this is its start only while that start is at or after now plus the
        // window, otherwise none.
        item.NextTime = NextOccurrence(item.StartTime, item.IntervalType, item.IntervalValue);
        // A repeating item runs on its grid up to its StopTime and not after it.
        if (item.IntervalType != OccurOnce && item.StopTime.isValid() &&
            item.NextTime > item.StopTime)
            item.NextTime = QDateTime();
    }
    if (item.NextTime.isValid() && (!earliest.isValid() || earliest > item.NextTime))
        earliest = item.NextTime;
}

QDateTime CTAVOSchThread::NextOccurrence(const QDateTime& start, quint32 intervalType,
                                         quint32 intervalValue) const {
    // A time inside the window would be sent at once by the next pass, so planning starts from the
    // window's end.
    const QDateTime due = clock_.now().addSecs(SchedulerTiming::DueWindow.count());
    if (start > due)
        return start;
    quint32 type = intervalType;
    qint64 step = intervalValue;
    // Weekly becomes daily with seven times the step: every 2 weeks is every 14 days.
    if (type == OccurWeekly) {
        type = OccurDaily;
        step = 7 * step;
    }
    if (step == 0)
        type = OccurOnce;
    if (type == OccurOnce)
        return start == due ? start : QDateTime();
    const QDateTime first = firstCandidate(start, type, due);
    // With a step of 1 every candidate lies on the grid, so none needs aligning.
    if (!first.isValid() || step == 1)
        return first;
    return alignToGrid(start, type, step, first);
}
