/*
 * Tests a store that keeps schedule items per service in memory, keyed by id, and mirrors
 * permanent items as rows of a SQLite table in a file. The fixture builds a store on a file in a
 * temporary directory, loads it and counts wake-up callbacks. reopen() discards the store and
 * loads a fresh one from the same file, which stands for a restart. TableReader opens its own
 * named connection to that file, so tests check rows without going through the store. The tests
 * cover id assignment, NotPresent answers, which items get rows, entity escaping, skipped rows on
 * load, wake-ups, filtered lookup and keeping items in memory when the file cannot be opened.
 */
#include "scheduler/ScheduleStore.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QVariant>
#include <gtest/gtest.h>
#include <memory>

namespace {

// Most tests use this service name, and the expected row strings begin with the same literal
// "LDD/", so both must change together.
const QString Service = QStringLiteral("LDD");

// The table as another reader of the file sees it.
class TableReader {
public:
    // Every reader registers its connection under the same fixed name, so the tests use readers
    // only as short-lived temporaries, one at a time.
    explicit TableReader(const QString& file) {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), Name);
        db.setDatabaseName(file);
        db.open();
    }
    // Runs after the constructor's local QSqlDatabase and every query are gone, so removing the
    // named connection leaves nothing still using it.
    ~TableReader() { QSqlDatabase::removeDatabase(Name); }

    // "service/id command|tag" per row, in id order.
    QStringList rows() const {
        QSqlQuery query(QSqlDatabase::database(Name));
        query.exec(QStringLiteral("SELECT ServiceName, ScheduleID, CommandToSend, Tag FROM "
                                  "Scheduler ORDER BY ServiceName, ScheduleID"));
        QStringList rows;
        while (query.next())
            rows.append(QStringLiteral("%1/%2 %3|%4")
                            .arg(query.value(0).toString(), query.value(1).toString(),
                                 query.value(2).toString(), query.value(3).toString()));
        return rows;
    }
    // The result is ignored. Tests use this to plant rows the store did not write.
    void exec(const QString& statement) const {
        QSqlQuery(QSqlDatabase::database(Name)).exec(statement);
    }

private:
    // The constructor, rows(), exec() and the destructor all reach the connection through this one
    // name.
    static inline const QString Name = QStringLiteral("reader");
};

class Store : public ::testing::Test {
protected:
    // The Qt application must exist before any store is built.
    Store() {
        testing_support::qtApp();
        reopen();
        // Only this first store gets the callback. reopen() later builds a store without it, so
        // wakes counts changes made before the first reopen() only.
        store->setWakeUp([this] { ++wakes; });
    }
    // A restart: the table is all that is left.
    void reopen() {
        // Destroys the old store before the new one is built, so two stores never hold the same
        // file at once.
        store.reset();
        store = std::make_unique<ScheduleStore>(file);
        // Load reads the permanent rows back into memory, which is the only state that survives.
        store->Load();
    }
    // An id of -1 asks Register for a new id, while an existing id updates that item. The double
    // quotes in the command show up as &quot; in the table.
    static ScheduleItem item(bool permanent, qint32 id = -1, const QString& tag = {}) {
        ScheduleItem item;
        item.StartTime = QDateTime::fromSecsSinceEpoch(1767600000);
        item.IntervalType = OccurDaily;
        item.IntervalValue = 2;
        item.Permanent = permanent;
        item.ScheduleID = id;
        item.Tag = tag;
        item.CommandToSend = QStringLiteral("<RMXRequest command=\"LPX\"></RMXRequest>");
        return item;
    }
    // Lookup returns an ordered map keyed by id, so the list comes out ascending. An unknown
    // service gives nullopt and so an empty list.
    QList<qint32> ids(const QString& service = Service) const {
        QList<qint32> ids;
        if (const auto items = store->Lookup(service, std::nullopt)) {
            for (const auto& entry : *items)
                ids.append(entry.first);
        }
        return ids;
    }

    // dir must be declared before file, because file's initializer calls dir.filePath. Declaring
    // store after both means it is destroyed before the directory is removed.
    QTemporaryDir dir;
    QString file = dir.filePath(QStringLiteral("LDScheduler.db"));
    std::unique_ptr<ScheduleStore> store;
    int wakes = 0;
};

} // namespace

// Trace: ids 0 to 5 are handed out, and removing 1 to 4 leaves {0, 5}. The next id is 6, one past
// the largest, so freed gaps are not reused. After UnregisterAll the count starts again at 0.
TEST_F(Store, NewIdsFollowTheLargestIdAndStartAgainAtZeroWhenEmpty) {
    EXPECT_EQ(store->Register(Service, item(false)), 0);
    EXPECT_EQ(store->Register(Service, item(false)), 1);
    for (int i = 0; i < 4; ++i)
        store->Register(Service, item(false));
    for (qint32 id : {1, 2, 3, 4})
        EXPECT_EQ(store->Unregister(Service, id), 0);
    ASSERT_EQ(ids(), QList<qint32>({0, 5}));
    EXPECT_EQ(store->Register(Service, item(false)), 6);
    EXPECT_EQ(store->Register(QStringLiteral("Other"), item(false)), 0) << "ids are per service";
    EXPECT_EQ(store->UnregisterAll(Service), 0);
    EXPECT_EQ(store->Register(Service, item(false)), 0);
}

// Updating the absent id 7 answers NotPresent, adds no item and causes no wake. The service entry
// still exists afterwards, so UnregisterAll on it answers 0, while a service never seen answers
// NotPresent.
TEST_F(Store, AbsentServicesAndIdsAnswerMinusTwoAndChangeNothing) {
    EXPECT_EQ(store->Register(Service, item(true, 7)), ScheduleStore::NotPresent);
    EXPECT_TRUE(ids().isEmpty());
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(store->UnregisterAll(Service), 0) << "the failed update still made the service known";
    EXPECT_EQ(store->UnregisterAll(QStringLiteral("Never")), ScheduleStore::NotPresent);
    EXPECT_FALSE(store->Lookup(QStringLiteral("Never"), std::nullopt).has_value());
    EXPECT_EQ(store->Unregister(QStringLiteral("Never"), 0), ScheduleStore::NotPresent);
    EXPECT_EQ(store->Unregister(Service, 0), ScheduleStore::NotPresent);
    EXPECT_TRUE(TableReader(file).rows().isEmpty());
}

// Only the permanent item "a" gets a row. Updating id 0 to not permanent removes its row, and
// updating id 1 to permanent adds one.
TEST_F(Store, OnlyPermanentItemsHaveRowsAndChangingPermanenceMovesTheRow) {
    store->Register(Service, item(true, -1, QStringLiteral("a")));
    store->Register(Service, item(false, -1, QStringLiteral("b")));
    const QString command = item(true).CommandToSend;
    // The table holds double quotes as &quot;. The expected row string is built the same way.
    const QString commandRow = QString(command).replace("\"", "&quot;");
    EXPECT_EQ(TableReader(file).rows(), QStringList({"LDD/0 " + commandRow + "|a"}));

    EXPECT_EQ(store->Register(Service, item(false, 0, QStringLiteral("a2"))), 0);
    EXPECT_EQ(store->Register(Service, item(true, 1, QStringLiteral("b2"))), 1);
    EXPECT_EQ(TableReader(file).rows(), QStringList({"LDD/1 " + commandRow + "|b2"}));

    EXPECT_EQ(store->Register(Service, item(true, 1, QStringLiteral("b3"))), 1);
    EXPECT_EQ(TableReader(file).rows(), QStringList({"LDD/1 " + commandRow + "|b3"}))
        << "an update replaces the row";

    // After the restart only id 1 comes back. Its fields survive the table, while StopTime and
    // NextTime come back invalid.
    reopen();
    ASSERT_EQ(ids(), QList<qint32>({1}));
    const ScheduleItem loaded = store->Lookup(Service, std::nullopt)->at(1);
    EXPECT_TRUE(loaded.Permanent);
    EXPECT_EQ(loaded.Tag, "b3");
    EXPECT_EQ(loaded.StartTime, item(true).StartTime);
    EXPECT_EQ(loaded.IntervalType, quint32(OccurDaily));
    EXPECT_EQ(loaded.IntervalValue, 2u);
    EXPECT_FALSE(loaded.StopTime.isValid());
    EXPECT_FALSE(loaded.NextTime.isValid());

    EXPECT_EQ(store->Unregister(Service, 1), 0);
    EXPECT_TRUE(TableReader(file).rows().isEmpty()) << "a loaded item is permanent";
}

// Quotes and apostrophes are stored as entities, and entities already in the text are stored
// unchanged. On load only &quot; and &apos; turn back into characters, so in the second case a
// literal "&quot;" returns as a bare quote while "&amp;" stays as it is.
TEST_F(Store, QuotesAreStoredAsEntitiesAndComeBackAfterARestart) {
    struct Case {
        QString text;
        QString stored;
        QString loaded;
    };
    const Case cases[] = {
        {"it's \"quoted\"", "it&apos;s &quot;quoted&quot;", "it's \"quoted\""},
        {"&quot; &apos; &amp;", "&quot; &apos; &amp;", "\" ' &amp;"},
        {"<a b='1'/>", "<a b=&apos;1&apos;/>", "<a b='1'/>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Clearing the service each round empties the table and restarts ids at 0, so every case
        // expects a single row "LDD/0".
        store->UnregisterAll(Service);
        ScheduleItem quoted = item(true, -1, c.text);
        quoted.CommandToSend = c.text;
        store->Register(Service, quoted);
        EXPECT_EQ(TableReader(file).rows(), QStringList({"LDD/0 " + c.stored + "|" + c.stored}));
        reopen();
        const ScheduleItem loaded = store->Lookup(Service, std::nullopt)->at(0);
        EXPECT_EQ(loaded.Tag, c.loaded);
        EXPECT_EQ(loaded.CommandToSend, c.loaded);
    }
}

// Two rows come from the store and a third row with an empty service name is planted directly.
// Load skips the planted row, logs a count of 2, and no empty-named service appears.
TEST_F(Store, LoadSkipsRowsWithoutServiceAndCountsTheRest) {
    store->Register(Service, item(true));
    store->Register(Service, item(true));
    TableReader(file).exec(
        QStringLiteral("INSERT INTO Scheduler (ServiceName, ScheduleID, StartTime, IntervalType, "
                       "IntervalValue, StopTime, CommandToSend, Tag) "
                       "VALUES ('', 3, 0, 0, 1, 1767600000, 'x', '')"));
    testing::internal::CaptureStdout();
    reopen();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("Events loaded: 2"), std::string::npos) << log;
    EXPECT_FALSE(store->Lookup(QString(), std::nullopt).has_value());
    EXPECT_EQ(ids(), QList<qint32>({0, 1}));
}

// Each of the four calls counts once: a new item, an update of id 0, a removal and UnregisterAll.
TEST_F(Store, EveryChangeWakesTheTimer) {
    store->Register(Service, item(false));
    store->Register(Service, item(false, 0));
    store->Unregister(Service, 0);
    store->UnregisterAll(Service);
    EXPECT_EQ(wakes, 4);
}

// Unknown id 99 is skipped and the repeated 4 appears once. The result is ordered by id, so it
// runs from 1 to 4 whatever the request order.
TEST_F(Store, LookupCopiesAllItemsOrTheListedOnes) {
    for (int i = 0; i < 5; ++i)
        store->Register(Service, item(false));
    EXPECT_EQ(store->Lookup(Service, std::nullopt)->size(), 5u);
    const auto listed = store->Lookup(Service, QList<qint32>({4, 99, 1, 4}));
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 2u);
    EXPECT_EQ(listed->begin()->first, 1);
    EXPECT_EQ(listed->rbegin()->first, 4);
}

// Pointing the store at a directory makes opening the database fail. Both failures are logged, yet
// Register still hands out ids and keeps permanent items in memory.
TEST(StoreWithoutDatabase, KeepsItemsInMemoryWhenTheFileCannotBeOpened) {
    testing_support::qtApp();
    QTemporaryDir dir;
    testing::internal::CaptureStdout();
    ScheduleStore store(dir.path()); // a directory is no database
    store.Load();
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[err] Open database failed."), std::string::npos) << log;
    EXPECT_NE(log.find("Load from DB fail: "), std::string::npos) << log;
    ScheduleItem item;
    item.Permanent = true;
    EXPECT_EQ(store.Register(Service, item), 0);
    EXPECT_EQ(store.Register(Service, item), 1);
    EXPECT_EQ(store.Lookup(Service, std::nullopt)->size(), 2u);
}
