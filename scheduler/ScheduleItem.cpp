/*
 * Converts interval types to and from their message names, and Unix seconds to and from QDateTime.
 */
#include "scheduler/ScheduleItem.h"

#include <array>

namespace {

// Indexed by IntervalType value, so the order must match the enum.
const std::array<QString, 5> IntervalTypeNames = {
    QStringLiteral("OCCUR_ONCE"),   QStringLiteral("OCCUR_HOURLY"),  QStringLiteral("OCCUR_DAILY"),
    QStringLiteral("OCCUR_WEEKLY"), QStringLiteral("OCCUR_MONTHLY"),
};

} // namespace

QString intervalTypeName(quint32 type) {
    // Example: type 7 is out of range and reads as OCCUR_ONCE.
    return type < IntervalTypeNames.size() ? IntervalTypeNames[type] : IntervalTypeNames[OccurOnce];
}

quint32 intervalTypeFromName(const QString& name) {
    for (quint32 type = 0; type < IntervalTypeNames.size(); ++type) {
        if (IntervalTypeNames[type] == name)
            return type;
    }
    return OccurOnce;
}

QDateTime fromUnixTime(quint32 seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds);
}

QDateTime optionalFromUnixTime(quint32 seconds) {
    // Unlike fromUnixTime, maps 0 to an invalid date-time.
    return seconds == 0 ? QDateTime() : fromUnixTime(seconds);
}

quint32 toUnixTime(const QDateTime& time) {
    return time.isValid() ? quint32(time.toSecsSinceEpoch()) : 0;
}
