/*
 * Tests the scheduler's timer thread, which plans each item's next run and sends commands that
 * fall due. A manual clock, a Berlin time zone and a recorder of sent commands make every pass
 * repeatable. NextOccurrence picks the next point on an item's interval grid, and SchedulePass
 * sends what is due within five seconds, replans every item and returns the earliest planned time.
 * waitBeforeNextPass turns that time into a bounded sleep, and CSendCommand carries a stored
 * command text unchanged. The last test runs the real thread and relies on store changes to wake
 * it.
 */
#include "scheduler/SchedulerThread.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"
#include "tests/scheduler/SchedulerTestSupport.h"

#include <QDeadlineTimer>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace scheduler_testing;
using namespace std::chrono;

namespace {

// Planning runs in a zone with daylight saving, so every local-time rule is exercised.
class Timer : public ::testing::Test {
protected:
    Timer() { testing_support::qtApp(); }

    // Items are not permanent and take a new id when registered.
    ScheduleItem item(const char* start, quint32 type, quint32 value, const QString& command) {
        ScheduleItem item;
        item.StartTime = at(start);
        item.IntervalType = type;
        item.IntervalValue = value;
        item.CommandToSend = command;
        return item;
    }
    // Presets a NextTime as an earlier pass would have set it, directly in the store's items, so a
    // test can control what the next pass finds due.
    void setNextTime(const QString& service, qint32 id, const QDateTime& next) {
        store.withItems([&](ScheduleStore::Items& items) { items[service][id].NextTime = next; });
    }
    QDateTime nextTime(const QString& service, qint32 id) {
        return store.Lookup(service, std::nullopt)->at(id).NextTime;
    }

    // Declaration order matters. The zone comes first so at() in the clock's initializer reads
    // Berlin time, and dir precedes store. Store, clock and sent are built before the timer that
    // is given them.
    TimeZone zone{"Europe/Berlin"};
    QTemporaryDir dir;
    ScheduleStore store{dir.filePath(QStringLiteral("LDScheduler.db"))};
    ManualClock clock{at("2026-01-05T10:00:00")};
    SentCommands sent;
    CTAVOSchThread timer{store, clock, sent.sender()};
};

// The recorded command name comes from the command attribute, and the text is compared in full,
// declaration included.
const QString Command =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>"
                   "<RMXRequest command=\"LPStartDiscovery\"><Discovery ID=\"2\"/></RMXRequest>");

} // namespace

// Each case sets the clock and asks for the next grid point after now. For example, every 3 days
// from Monday 10:00 gives points on the 5th and 8th, so at Tuesday 09:00 the answer is Thursday
// 10:00. Points less than five seconds ahead are skipped, which is why 09:59:55 moves to the next
// day.
TEST_F(Timer, NextOccurrenceFollowsTheGridOfEachIntervalType) {
    struct Case {
        const char* name;
        const char* start;
        quint32 type;
        quint32 value;
        const char* now;
        const char* expected; // null: nothing planned
    };
    // 2026-01-05 is a Monday.
    const Case cases[] = {
        {"every 3 days, after the Monday run", "2026-01-05T10:00:00", OccurDaily, 3,
         "2026-01-05T10:00:00", "2026-01-08T10:00:00"},
        {"every 3 days, started on Tuesday", "2026-01-05T10:00:00", OccurDaily, 3,
         "2026-01-06T09:00:00", "2026-01-08T10:00:00"},
        {"daily, before today's time", "2026-01-05T10:00:00", OccurDaily, 1, "2026-01-09T09:59:54",
         "2026-01-09T10:00:00"},
        {"daily, inside the window of today's time", "2026-01-05T10:00:00", OccurDaily, 1,
         "2026-01-09T09:59:55", "2026-01-10T10:00:00"},
        {"weekly from Monday, started on Wednesday", "2026-01-05T10:00:00", OccurWeekly, 1,
         "2026-01-07T09:00:00", "2026-01-12T10:00:00"},
        {"weekly from a Wednesday start", "2026-01-07T18:30:00", OccurWeekly, 1,
         "2026-01-09T12:00:00", "2026-01-14T18:30:00"},
        {"weekly from Wednesday, after its run", "2026-01-07T18:30:00", OccurWeekly, 1,
         "2026-01-14T18:30:00", "2026-01-21T18:30:00"},
        {"every 2 weeks", "2026-01-05T10:00:00", OccurWeekly, 2, "2026-01-12T10:00:00",
         "2026-01-19T10:00:00"},
        {"every 3 hours, after the 08:20 run", "2026-01-05T08:20:00", OccurHourly, 3,
         "2026-01-05T08:20:00", "2026-01-05T11:20:00"},
        {"every 3 hours, across midnight", "2026-01-05T08:20:00", OccurHourly, 3,
         "2026-01-05T23:30:00", "2026-01-06T02:20:00"},
        {"hourly, later this hour", "2026-01-05T08:20:30", OccurHourly, 1, "2026-01-05T09:19:00",
         "2026-01-05T09:20:30"},
        {"hourly, this hour already past", "2026-01-05T08:20:00", OccurHourly, 1,
         "2026-01-05T09:20:00", "2026-01-05T10:20:00"},
        {"every 3 months from 15 January", "2026-01-15T10:00:00", OccurMonthly, 3,
         "2026-01-15T10:00:00", "2026-04-15T10:00:00"},
        {"monthly from 31 January, in January", "2026-01-31T10:00:00", OccurMonthly, 1,
         "2026-01-31T10:00:00", "2026-02-28T10:00:00"},
        {"monthly from 31 January, in February", "2026-01-31T10:00:00", OccurMonthly, 1,
         "2026-02-28T10:00:00", "2026-03-31T10:00:00"},
        {"monthly from 31 January, in March", "2026-01-31T10:00:00", OccurMonthly, 1,
         "2026-03-31T10:00:00", "2026-04-30T10:00:00"},
        {"monthly from 31 January, in April", "2026-01-31T10:00:00", OccurMonthly, 1,
         "2026-04-30T10:00:00", "2026-05-31T10:00:00"},
        {"every 3 months from 31 January keeps the 31st where it exists", "2026-01-31T10:00:00",
         OccurMonthly, 3, "2026-01-31T10:00:00", "2026-04-30T10:00:00"},
        {"every 3 months from 31 January, after April", "2026-01-31T10:00:00", OccurMonthly, 3,
         "2026-04-30T10:00:00", "2026-07-31T10:00:00"},
        {"a repeating start still ahead", "2026-02-01T10:00:00", OccurDaily, 2,
         "2026-01-05T10:00:00", "2026-02-01T10:00:00"},
        {"once, ahead", "2026-01-05T10:00:10", OccurOnce, 1, "2026-01-05T10:00:00",
         "2026-01-05T10:00:10"},
        {"once, exactly at the window's end", "2026-01-05T10:00:05", OccurOnce, 1,
         "2026-01-05T10:00:00", "2026-01-05T10:00:05"},
        {"once, only 2 seconds ahead", "2026-01-05T10:00:02", OccurOnce, 1, "2026-01-05T10:00:00",
         nullptr},
        {"once, in the past", "2026-01-01T10:00:00", OccurOnce, 1, "2026-01-05T10:00:00", nullptr},
        {"no interval value counts as once", "2026-01-01T10:00:00", OccurHourly, 0,
         "2026-01-05T10:00:00", nullptr},
        {"unknown interval type", "2026-01-01T10:00:00", 9, 1, "2026-01-05T10:00:00", nullptr},
        // Daylight saving in Berlin begins 2026-03-29 02:00 and ends 2026-10-25 03:00.
        {"daily keeps its wall time into summer time", "2026-03-20T10:00:00", OccurDaily, 1,
         "2026-03-28T10:00:00", "2026-03-29T10:00:00"},
        {"daily keeps its wall time into winter time", "2026-10-20T10:00:00", OccurDaily, 1,
         "2026-10-24T10:00:00", "2026-10-25T10:00:00"},
        {"a skipped wall time moves past the gap", "2026-03-20T02:30:00", OccurDaily, 1,
         "2026-03-28T02:30:00", "2026-03-29T03:30:00"},
        {"the day after the gap is back on time", "2026-03-20T02:30:00", OccurDaily, 1,
         "2026-03-29T03:30:00", "2026-03-30T02:30:00"},
        {"every 3 hours across the gap stays on the wall grid", "2026-03-28T08:20:00", OccurHourly,
         3, "2026-03-29T01:30:00", "2026-03-29T05:20:00"},
        {"every 3 days across the change", "2026-03-27T10:00:00", OccurDaily, 3,
         "2026-03-27T10:00:00", "2026-03-30T10:00:00"},
    };
    // The clock is set for each case because NextOccurrence measures from the clock's now.
    for (const Case& c : cases) {
        clock.set(at(c.now));
        const QDateTime next = timer.NextOccurrence(at(c.start), c.type, c.value);
        if (c.expected) {
            EXPECT_EQ(next, at(c.expected)) << c.name << ": got " << next.toString().toStdString();
            // QDateTime equality compares instants only, so the wall time is checked separately to
            // catch a result in the wrong offset.
            EXPECT_EQ(next.time(), at(c.expected).time()) << c.name;
        } else {
            EXPECT_FALSE(next.isValid()) << c.name << ": got " << next.toString().toStdString();
        }
    }
}

// A preset NextTime is sent when it is less than five seconds ahead, so 4 seconds and -30 are sent
// while exactly 5 waits. Without a preset, the pass plans the item through the grid. The sent
// daily item is replanned for the next day's 10:00, which is 86400 seconds from now.
TEST_F(Timer, APassSendsWhatIsDueWithinFiveSecondsAndPlansTheRest) {
    struct Case {
        const char* name;
        ScheduleItem item;
        std::optional<qint64> nextInSeconds; // preset NextTime relative to now
        bool sent;
        std::optional<qint64> plannedInSeconds; // NextTime after the pass
    };
    const Case cases[] = {
        {"4 seconds ahead is sent", item("2026-01-01T10:00:00", OccurOnce, 1, Command), 4, true,
         std::nullopt},
        {"5 seconds ahead waits", item("2026-01-01T10:00:00", OccurOnce, 1, Command), 5, false, 5},
        {"overdue is sent", item("2026-01-01T10:00:00", OccurOnce, 1, Command), -30, true,
         std::nullopt},
        {"once 10 seconds ahead is planned", item("2026-01-05T10:00:10", OccurOnce, 1, Command),
         std::nullopt, false, 10},
        {"once 2 seconds ahead is never planned",
         item("2026-01-05T10:00:02", OccurOnce, 1, Command), std::nullopt, false, std::nullopt},
        {"once in the past is never planned", item("2026-01-04T10:00:00", OccurOnce, 1, Command),
         std::nullopt, false, std::nullopt},
        {"a sent repeating item is planned again",
         item("2026-01-01T10:00:00", OccurDaily, 1, Command), 0, true, 86400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty service so the one item is the only candidate for the
        // earliest time.
        store.UnregisterAll(QStringLiteral("LDD"));
        const qint32 id = store.Register(QStringLiteral("LDD"), c.item);
        if (c.nextInSeconds)
            setNextTime(QStringLiteral("LDD"), id, clock.now().addSecs(*c.nextInSeconds));
        const size_t before = sent.all().size();

        const QDateTime earliest = timer.SchedulePass();

        EXPECT_EQ(sent.all().size(), before + (c.sent ? 1 : 0));
        const QDateTime planned = nextTime(QStringLiteral("LDD"), id);
        if (c.plannedInSeconds) {
            EXPECT_EQ(planned, clock.now().addSecs(*c.plannedInSeconds));
            EXPECT_EQ(earliest, planned);
        } else {
            EXPECT_FALSE(planned.isValid());
            EXPECT_FALSE(earliest.isValid());
        }
    }
    // The first sent command comes from the first case and must carry the stored text unchanged.
    ASSERT_FALSE(sent.all().empty());
    EXPECT_EQ(sent.all().front().command, "LPStartDiscovery");
    EXPECT_EQ(sent.all().front().text, Command);
}

// Trace: at 10:00 the item is planned for 10:00:10 and nothing is sent. At 10:00:10 it is sent and
// not replanned, and a day later nothing happens.
TEST_F(Timer, AOnceItemIsSentWhenItsTimeComesAndThenRestsWithoutANextTime) {
    const qint32 id =
        store.Register(QStringLiteral("LDD"), item("2026-01-05T10:00:10", OccurOnce, 1, Command));
    EXPECT_EQ(timer.SchedulePass(), at("2026-01-05T10:00:10"));
    EXPECT_TRUE(sent.all().empty());
    clock.set(at("2026-01-05T10:00:10"));
    EXPECT_FALSE(timer.SchedulePass().isValid());
    EXPECT_EQ(sent.all().size(), 1u);
    clock.set(at("2026-01-06T10:00:10"));
    EXPECT_FALSE(timer.SchedulePass().isValid());
    EXPECT_EQ(sent.all().size(), 1u);
    EXPECT_FALSE(nextTime(QStringLiteral("LDD"), id).isValid());
}

// The daily item started on 1 January falls on 10:30 today, before A's 11:00 and B's 12:00, so it
// wins over both services.
TEST_F(Timer, ThePassYieldsTheEarliestTimeOverAllServices) {
    EXPECT_FALSE(timer.SchedulePass().isValid()) << "an empty store plans nothing";
    store.Register(QStringLiteral("B"), item("2026-01-05T12:00:00", OccurOnce, 1, Command));
    store.Register(QStringLiteral("A"), item("2026-01-05T11:00:00", OccurOnce, 1, Command));
    store.Register(QStringLiteral("A"), item("2026-01-01T10:30:00", OccurDaily, 1, Command));
    EXPECT_EQ(timer.SchedulePass(), at("2026-01-05T10:30:00"));
}

// Each text lacks part of the opening tag with a non-empty command attribute, so nothing is sent.
// The item is still replanned one day later.
TEST_F(Timer, ACommandWithoutItsMarkersIsNotSentButItsItemIsPlanned) {
    const QString commands[] = {
        QStringLiteral("<RMXRequest name=\"LPStartDiscovery\"></RMXRequest>"),
        QStringLiteral("command=\"LPStartDiscovery\"></RMXRequest>"),
        QStringLiteral("<RMXRequest command=\"LPStartDiscovery\"/>"),
        QStringLiteral("<RMXRequest command=\"\"></RMXRequest>"),
    };
    for (const QString& command : commands) {
        SCOPED_TRACE(command.toStdString());
        store.UnregisterAll(QStringLiteral("LDD"));
        const qint32 id = store.Register(QStringLiteral("LDD"),
                                         item("2026-01-01T10:00:00", OccurDaily, 1, command));
        setNextTime(QStringLiteral("LDD"), id, clock.now());
        timer.SchedulePass();
        EXPECT_TRUE(sent.all().empty());
        EXPECT_EQ(nextTime(QStringLiteral("LDD"), id), at("2026-01-06T10:00:00"));
    }
}

// The first pass plans the 6th at 10:00. Once it is sent, the next point on the 7th lies past the
// stop time, so nothing is planned. A once item whose stop equals its start is still planned for
// that start.
TEST_F(Timer, ARepeatingItemRunsUntilItsStopTimeAndNotAfter) {
    ScheduleItem daily = item("2026-01-01T10:00:00", OccurDaily, 1, Command);
    daily.StopTime = at("2026-01-06T12:00:00");
    const qint32 id = store.Register(QStringLiteral("LDD"), daily);
    EXPECT_EQ(timer.SchedulePass(), at("2026-01-06T10:00:00"));
    clock.set(at("2026-01-06T10:00:00"));
    EXPECT_FALSE(timer.SchedulePass().isValid());
    EXPECT_EQ(sent.all().size(), 1u);
    EXPECT_FALSE(nextTime(QStringLiteral("LDD"), id).isValid());

    // A once item carries StopTime = StartTime from the discovery schedules: still sent.
    ScheduleItem once = item("2026-01-06T11:00:00", OccurOnce, 1, Command);
    once.StopTime = once.StartTime;
    store.Register(QStringLiteral("LDD"), once);
    EXPECT_EQ(timer.SchedulePass(), at("2026-01-06T11:00:00"));
}

// The wait is the seconds ahead in milliseconds. A negative value waits 0, anything beyond 300
// seconds is capped at 300000, and no planned time gives no wait at all.
TEST(SchedulerWait, WaitsUntilTheNextTimeForAtMostFiveMinutes) {
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1767600000);
    const std::pair<qint64, qint64> cases[] = {
        {5, 5000}, {1, 1000}, {0, 0}, {-7, 0}, {300, 300000}, {301, 300000}, {86400, 300000}};
    for (const auto& [ahead, expectedMs] : cases) {
        const auto wait = waitBeforeNextPass(now.addSecs(ahead), now);
        ASSERT_TRUE(wait.has_value()) << ahead;
        EXPECT_EQ(wait->count(), expectedMs) << ahead;
    }
    EXPECT_FALSE(waitBeforeNextPass(QDateTime(), now).has_value()) << "nothing planned";
}

// The command name is found even when the command attribute is not the first one. Writing emits
// exactly the stored text as UTF-16, two bytes per QChar, without adding a declaration of its own.
TEST(SendCommand, TravelsAsExactlyTheStoredTextUnderTheNameFoundInIt) {
    const QString stored = QStringLiteral("<?xml version=\"1.0\"?><RMXRequest a=\"1\" "
                                          "command=\"LDSchRegister\"><X>\u00e9</X></RMXRequest>");
    const auto command = CSendCommand::fromStored(stored);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->command(), "LDSchRegister");
    QByteArray bytes;
    command->toXml(bytes);
    EXPECT_EQ(bytes.size(), stored.size() * 2);
    EXPECT_EQ(
        QString::fromUtf16(reinterpret_cast<const char16_t*>(bytes.constData()), bytes.size() / 2),
        stored);
    CSendCommand read(QStringLiteral("LDSchRegister"), QString());
    read.fromXml(bytes);
    EXPECT_EQ(read.text(), stored);
}

// The thread starts with nothing planned. Only the store's wake-up can make it plan the item
// registered next.
TEST_F(Timer, TheRunningThreadWakesForEveryChangeOfTheStore) {
    timer.start();
    // Nothing is planned, so only this change can make the thread plan the item.
    const qint32 id =
        store.Register(QStringLiteral("LDD"), item("2026-01-05T11:00:00", OccurOnce, 1, Command));
    QDeadlineTimer deadline(30000);
    while (!nextTime(QStringLiteral("LDD"), id).isValid() && !deadline.hasExpired())
        QThread::msleep(10);
    ASSERT_EQ(nextTime(QStringLiteral("LDD"), id), at("2026-01-05T11:00:00"));
    // The thread now sleeps for the longest wait, longer than this test waits for the command;
    // only another change makes it look again in time.
    clock.set(at("2026-01-05T11:00:00"));
    store.Register(QStringLiteral("Other"), item("2026-01-01T10:00:00", OccurOnce, 1, Command));
    ASSERT_TRUE(sent.waitForCount(1));
    EXPECT_EQ(sent.all().front().command, "LPStartDiscovery");
}
