/*
 * Keeps permanent scheduled commands in an SQLite table through one named Qt SQL connection that
 * lives as long as the object. The constructor opens the file and creates the table when missing;
 * load reads every row back as a permanent item, and insert, update and remove each run one
 * prepared statement keyed by service name and schedule id. CommandToSend and Tag are escaped on
 * the way in and unescaped on the way out.
 */
#include "scheduler/SchedulerDatabase.h"

#include "framework/Logging.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

// One fixed connection name, which the destructor removes by name.
const QString ConnectionName = QStringLiteral("LDScheduler");

// The stored form of CommandToSend and Tag. Readers of existing databases expect exactly these
// two entities and no others.
QString escapeEntities(QString text) {
    // Only single and double quotes are replaced; every other character is stored as given.
    // Example: it's "x" becomes it&apos;s &quot;x&quot;.
    return text.replace(QLatin1Char('\''), QLatin1String("&apos;"))
        .replace(QLatin1Char('"'), QLatin1String("&quot;"));
}

QString unescapeEntities(QString text) {
    // Reverses just those two entities and leaves any other entity text as it is.
    return text.replace(QLatin1String("&apos;"), QLatin1String("'"))
        .replace(QLatin1String("&quot;"), QLatin1String("\""));
}

void bindItemValues(QSqlQuery& query, const QString& serviceName, const ScheduleItem& item) {
    query.bindValue(QStringLiteral(":service"), serviceName);
    query.bindValue(QStringLiteral(":id"), item.ScheduleID);
    query.bindValue(QStringLiteral(":start"), toUnixTime(item.StartTime));
    query.bindValue(QStringLiteral(":type"), item.IntervalType);
    query.bindValue(QStringLiteral(":value"), item.IntervalValue);
    query.bindValue(QStringLiteral(":stop"), toUnixTime(item.StopTime));
    query.bindValue(QStringLiteral(":command"), escapeEntities(item.CommandToSend));
    query.bindValue(QStringLiteral(":tag"), escapeEntities(item.Tag));
}

} // namespace

SchedulerDatabase::SchedulerDatabase(const QString& fileName)
    : database_(QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), ConnectionName)) {
    database_.setDatabaseName(fileName);
    if (!database_.open()) {
        TAVO::err() << "Open database failed.";
        return;
    }
    // GlobalID is SQLite's row id alias and is filled in on insert, since insert names no
    // GlobalID; the result of this statement is not checked.
    QSqlQuery(database_).exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS Scheduler (GlobalID INTEGER PRIMARY KEY, ServiceName TEXT, "
        "ScheduleID INTEGER, StartTime INTEGER, IntervalType INTEGER, IntervalValue INTEGER, "
        "StopTime INTEGER, CommandToSend TEXT, Tag TEXT)"));
}

SchedulerDatabase::~SchedulerDatabase() {
    database_.close();
    // The connection may only be removed once no handle to it is left.
    database_ = QSqlDatabase();
    QSqlDatabase::removeDatabase(ConnectionName);
}

std::optional<std::vector<SchedulerDatabase::Row>> SchedulerDatabase::load(QString& error) {
    QSqlQuery query(database_);
    if (!query.exec(QStringLiteral(
            "SELECT GlobalID, ServiceName, ScheduleID, StartTime, IntervalType, IntervalValue, "
            "StopTime, CommandToSend, Tag FROM Scheduler ORDER BY ServiceName, ScheduleID;"))) {
        error = query.lastError().text();
        return std::nullopt;
    }
    std::vector<Row> rows;
    while (query.next()) {
        ScheduleItem item;
        // Columns are read by their position in the SELECT list; GlobalID, column 0, is selected
        // but not used.
        item.ScheduleID = qint32(query.value(2).toUInt());
        item.StartTime = fromUnixTime(query.value(3).toUInt());
        item.IntervalType = query.value(4).toUInt();
        item.IntervalValue = query.value(5).toUInt();
        item.StopTime = optionalFromUnixTime(query.value(6).toUInt());
        item.CommandToSend = unescapeEntities(query.value(7).toString());
        item.Tag = unescapeEntities(query.value(8).toString());
        // The table has no Permanent column, so every loaded item is marked permanent.
        item.Permanent = true;
        rows.emplace_back(query.value(1).toString(), std::move(item));
    }
    return rows;
}

void SchedulerDatabase::insert(const QString& serviceName, const ScheduleItem& item) {
    QSqlQuery query(database_);
    query.prepare(
        QStringLiteral("INSERT INTO Scheduler (ServiceName, ScheduleID, StartTime, IntervalType, "
                       "IntervalValue, StopTime, CommandToSend, Tag) "
                       "VALUES (:service, :id, :start, :type, :value, :stop, :command, :tag)"));
    bindItemValues(query, serviceName, item);
    query.exec();
}

void SchedulerDatabase::update(const QString& serviceName, const ScheduleItem& item) {
    QSqlQuery query(database_);
    query.prepare(QStringLiteral(
        "UPDATE Scheduler SET StartTime = :start, IntervalType = :type, IntervalValue = :value, "
        "StopTime = :stop, CommandToSend = :command, Tag = :tag "
        "WHERE ServiceName = :service AND ScheduleID = :id"));
    // bindItemValues also binds :service and :id, which here fill the WHERE clause.
    bindItemValues(query, serviceName, item);
    query.exec();
}

// Deletes every row with this service and id; no matching row is not an error.
void SchedulerDatabase::remove(const QString& serviceName, qint32 scheduleId) {
    QSqlQuery query(database_);
    query.prepare(
        QStringLiteral("DELETE FROM Scheduler WHERE ServiceName = :service AND ScheduleID = :id"));
    query.bindValue(QStringLiteral(":service"), serviceName);
    query.bindValue(QStringLiteral(":id"), scheduleId);
    query.exec();
}
