#pragma once

#include "scheduler/ScheduleItem.h"
#include "scheduler/SchedulerDatabase.h"

#include <QList>
#include <QString>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// The scheduled commands of every service, in memory and, for permanent ones, in the database.
// One lock guards both; every operation holds it throughout.
class ScheduleStore {
public:
    using ServiceItems = std::map<qint32, ScheduleItem>;
    // A service stays here once seen, even when its last item is gone.
    using Items = std::map<QString, ServiceItems>;

    // Result of an operation on a service or item that is not present.
    static constexpr qint32 NotPresent = -2;

    explicit ScheduleStore(const QString& databaseFile);

    // Called under the store lock after every change, so a sleeping timer plans again.
    void setWakeUp(std::function<void()> wakeUp);

    void Load();
    // The id of the stored item, or NotPresent when the item names an id the service lacks.
    qint32 Register(const QString& serviceName, const ScheduleItem& item);
    qint32 Unregister(const QString& serviceName, qint32 scheduleId);
    qint32 UnregisterAll(const QString& serviceName);

    // Copies of a service's items: all of them, or those whose id is listed. None when the
    // service was never seen.
    std::optional<ServiceItems> Lookup(const QString& serviceName,
                                       const std::optional<QList<qint32>>& ids) const;

    // Runs `work` on the items under the store lock (the timer's pass).
    template <typename Work> auto withItems(Work&& work) {
        std::lock_guard lock(mutex_);
        return work(items_);
    }

private:
    void wake() const;

    mutable std::mutex mutex_;
    Items items_;
    SchedulerDatabase database_;
    std::function<void()> wakeUp_;
};
