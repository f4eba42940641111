#pragma once

#include <QDateTime>
#include <QString>
#include <QtGlobal>

// Kinds of repetition of a scheduled command.
enum IntervalType : quint32 {
    OccurOnce = 0,
    OccurHourly = 1,
    OccurDaily = 2,
    OccurWeekly = 3,
    OccurMonthly = 4,
};

// The message name of an interval type; types outside the table read back as once.
QString intervalTypeName(quint32 type);
// Exact, case-sensitive match with the five names; anything else is OccurOnce.
quint32 intervalTypeFromName(const QString& name);

// Unix seconds <-> local date-time. 0 and an invalid date-time both stand for "none".
QDateTime fromUnixTime(quint32 seconds);
QDateTime optionalFromUnixTime(quint32 seconds);
quint32 toUnixTime(const QDateTime& time);

// One scheduled command. Times are local; an invalid QDateTime means none.
struct ScheduleItem {
    QDateTime StartTime; // anchor of the grid; never changes after registration
    QDateTime StopTime;
    QDateTime NextTime; // maintained by the timer thread
    QString CommandToSend;
    quint32 IntervalType = OccurOnce;
    quint32 IntervalValue = 1;
    bool Permanent = false;
    QString Tag;
    qint32 ScheduleID = -1;
};
