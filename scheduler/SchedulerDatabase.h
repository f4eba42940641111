#pragma once

#include "scheduler/ScheduleItem.h"

#include <QSqlDatabase>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

// The table of permanent scheduled commands. Not synchronised: the schedule store calls it only
// under its lock, which is what makes using one connection from several threads sound.
class SchedulerDatabase {
public:
    using Row = std::pair<QString, ScheduleItem>; // owning service, item

    // Opens (and, when missing, creates) the database; a failure is logged and every later
    // statement then fails.
    explicit SchedulerDatabase(const QString& fileName);
    ~SchedulerDatabase();
    SchedulerDatabase(const SchedulerDatabase&) = delete;
    SchedulerDatabase& operator=(const SchedulerDatabase&) = delete;

    // Every row in (ServiceName, ScheduleID) order; none with the driver's text on failure.
    std::optional<std::vector<Row>> load(QString& error);

    // Outcomes are ignored by design: a failed statement leaves table and memory apart until
    // the next load.
    void insert(const QString& serviceName, const ScheduleItem& item);
    void update(const QString& serviceName, const ScheduleItem& item);
    void remove(const QString& serviceName, qint32 scheduleId);

private:
    QSqlDatabase database_;
};
