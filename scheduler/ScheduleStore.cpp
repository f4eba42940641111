/*
 * Keeps scheduled items in memory per service name, keyed by schedule id, and mirrors the
 * Permanent ones into database_. Every public method holds mutex_ for its whole body. Each change
 * calls the wake-up callback while still holding the lock, so that callback runs under mutex_.
 */
#include "scheduler/ScheduleStore.h"

#include "framework/Logging.h"

#include <algorithm>

ScheduleStore::ScheduleStore(const QString& databaseFile) : database_(databaseFile) {}

void ScheduleStore::setWakeUp(std::function<void()> wakeUp) {
    std::lock_guard lock(mutex_);
    wakeUp_ = std::move(wakeUp);
}

// Called only from methods that already hold mutex_, which also guards wakeUp_.
void ScheduleStore::wake() const {
    if (wakeUp_)
        wakeUp_();
}

// Merges the stored rows into what is already in memory; a row whose service and id already exist
// replaces that item.
void ScheduleStore::Load() {
    std::lock_guard lock(mutex_);
    QString error;
    const auto rows = database_.load(error);
    if (!rows) {
        TAVO::info() << "Load from DB fail: " << error;
        return;
    }
    int stored = 0;
    for (const auto& [serviceName, item] : *rows) {
        // Rows without a service name are skipped and not counted.
        if (serviceName.isEmpty())
            continue;
        items_[serviceName][item.ScheduleID] = item;
        ++stored;
    }
    TAVO::info() << "Events loaded: " << stored;
}

qint32 ScheduleStore::Register(const QString& serviceName, const ScheduleItem& item) {
    std::lock_guard lock(mutex_);
    // operator[] creates an empty entry for an unknown service, even when the call then returns
    // NotPresent.
    ServiceItems& service = items_[serviceName];
    if (item.ScheduleID >= 0) {
        auto existing = service.find(item.ScheduleID);
        if (existing == service.end())
            return NotPresent;
        // The database follows the new Permanent flag: the row is dropped when the flag is
        // cleared, updated when it stays set and inserted when it becomes set.
        if (!item.Permanent)
            database_.remove(serviceName, item.ScheduleID);
        else if (existing->second.Permanent)
            database_.update(serviceName, item);
        else
            database_.insert(serviceName, item);
        existing->second = item;
        wake();
        return item.ScheduleID;
    }
    // Unsigned arithmetic: an id of INT_MAX loaded from the table must not overflow.
    const qint32 largest = service.empty() ? -1 : std::max(0, service.rbegin()->first);
    ScheduleItem stored = item;
    stored.ScheduleID = qint32(quint32(largest) + 1u);
    service[stored.ScheduleID] = stored;
    if (stored.Permanent)
        database_.insert(serviceName, stored);
    wake();
    return stored.ScheduleID;
}

qint32 ScheduleStore::Unregister(const QString& serviceName, qint32 scheduleId) {
    std::lock_guard lock(mutex_);
    auto service = items_.find(serviceName);
    if (service == items_.end())
        return NotPresent;
    auto item = service->second.find(scheduleId);
    if (item == service->second.end())
        return NotPresent;
    // Only permanent items have a row to delete.
    if (item->second.Permanent)
        database_.remove(serviceName, scheduleId);
    service->second.erase(item);
    wake();
    return 0;
}

qint32 ScheduleStore::UnregisterAll(const QString& serviceName) {
    std::lock_guard lock(mutex_);
    auto service = items_.find(serviceName);
    if (service == items_.end())
        return NotPresent;
    for (const auto& [id, item] : service->second) {
        if (item.Permanent)
            database_.remove(serviceName, id);
    }
    // The service's entry stays, now empty.
    service->second.clear();
    wake();
    return 0;
}

std::optional<ScheduleStore::ServiceItems>
ScheduleStore::Lookup(const QString& serviceName, const std::optional<QList<qint32>>& ids) const {
    std::lock_guard lock(mutex_);
    auto service = items_.find(serviceName);
    if (service == items_.end())
        return std::nullopt;
    // With no id list every item is returned; listed ids that are absent are skipped, so the
    // result can be empty while the service exists.
    if (!ids)
        return service->second;
    ServiceItems found;
    for (qint32 id : *ids) {
        auto item = service->second.find(id);
        if (item != service->second.end())
            found.insert(*item);
    }
    return found;
}
