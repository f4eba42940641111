#pragma once

#include <QSqlDatabase>
#include <QString>
#include <mutex>

// The one connection to "LocalDevices.db" and the process-wide mutex around every use of it.
// Every statement runs with the mutex held; nothing else is locked while it is held.
class LocalDeviceDatabase {
public:
    static constexpr char ConnectionName[] = "LocalDevices";
    static constexpr char FileName[] = "LocalDevices.db";

    // Opens the file in the current directory and creates the tables that are missing.
    LocalDeviceDatabase();
    ~LocalDeviceDatabase();
    LocalDeviceDatabase(const LocalDeviceDatabase&) = delete;
    LocalDeviceDatabase& operator=(const LocalDeviceDatabase&) = delete;

    static std::mutex& mutex();
    QSqlDatabase& connection() { return db_; }
    bool isOpen() const { return db_.isOpen(); }

    // Runs that a stopped process left running or cancelling become failed runs.
    void historyFixUp();

private:
    void createMissingTables();

    QSqlDatabase db_;
};
