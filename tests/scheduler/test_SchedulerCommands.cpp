/*
 * Tests the scheduler's XML messages and the scheduler service that answers them. The message
 * tests parse register requests with defaults and bad values, check exact written output (a UTF-16
 * declaration, a fixed element order, CDATA around commands and tags), parse id lists, and
 * round-trip the events-info response. The SchedulerService fixture moves into a temporary working
 * directory, builds a TAVOScheduler there and drives it through process(), checking the result
 * codes, ids and item lists that register, events-info and unregister requests produce.
 */
#include "scheduler/SchedulerCommands.h"
#include "scheduler/TAVOScheduler.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <stdexcept>

namespace {

// Every written packet starts with this declaration. text() decodes the written bytes as UTF-16 to
// match it.
const QString Declaration =
    QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\" standalone=\"no\" ?>");

// Reads the bytes as UTF-16 code units in host byte order. Halving the size drops any odd trailing
// byte.
QString text(const QByteArray& utf16) {
    return QString::fromUtf16(reinterpret_cast<const char16_t*>(utf16.constData()),
                              utf16.size() / 2);
}

// Builds a UTF-8 request body around the given elements. Parsing accepts UTF-8 even though written
// packets are UTF-16.
QByteArray registerBody(const QString& elements) {
    return ("<RMXRequest command=\"LDSchRegister\">" + elements + "</RMXRequest>").toUtf8();
}

template <typename Packet> QString written(Packet& packet) {
    QByteArray bytes;
    packet.toXml(bytes);
    return text(bytes);
}

} // namespace

// Defaults are a once type, a value of 1, an id of -1 and not permanent. A zero, negative or
// out-of-range value reads as 1. An unreadable ScheduleID reads as 0, not -1. Permanent is true
// for "True" in any letter case but false for "yes".
TEST(SchedulerMessages, RegisterRequestReadsItsFieldsWithTheirDefaults) {
    struct Case {
        const char* name;
        QString elements;
        quint32 type;
        quint32 value;
        qint32 id;
        bool permanent;
    };
    const Case cases[] = {
        {"no optional element", "", OccurOnce, 1, -1, false},
        {"every field",
         "<IntervalType>OCCUR_MONTHLY</IntervalType><IntervalValue>3</IntervalValue>"
         "<ScheduleID>4</ScheduleID><Permanent>True</Permanent>",
         OccurMonthly, 3, 4, true},
        {"zero value, lower-case type",
         "<IntervalType>occur_daily</IntervalType>"
         "<IntervalValue>0</IntervalValue>",
         OccurOnce, 1, -1, false},
        {"negative and unreadable values",
         "<IntervalType>OCCUR_WEEKLY</IntervalType>"
         "<IntervalValue>-4</IntervalValue>"
         "<ScheduleID>x</ScheduleID><Permanent>tRuE</Permanent>",
         OccurWeekly, 1, 0, true},
        {"value beyond 32 bits",
         "<IntervalValue>99999999999</IntervalValue>"
         "<Permanent>yes</Permanent>",
         OccurOnce, 1, -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CmdSchRegisterRequest request;
        request.fromXml(registerBody(c.elements));
        EXPECT_EQ(request.IntervalType, c.type);
        EXPECT_EQ(request.IntervalValue, c.value);
        EXPECT_EQ(request.ScheduleID, c.id);
        EXPECT_EQ(request.Permanent, c.permanent);
        // A missing start reads as epoch 0, not as an invalid time, while a missing stop stays
        // invalid.
        EXPECT_EQ(request.StartTime, QDateTime::fromSecsSinceEpoch(0)) << "a missing start is 1970";
        EXPECT_FALSE(request.StopTime.isValid());
    }
}

// Elements are written in a fixed order, not in field order. The command goes inside CDATA, and an
// invalid StopTime is written as 0. Tag and ScheduleID are left out while the tag is empty and the
// id is -1.
TEST(SchedulerMessages, RegisterRequestIsWrittenInOrderWithCDataAndReadsBack) {
    CmdSchRegisterRequest request;
    request.ServiceName = QStringLiteral("LDD");
    request.StartTime = QDateTime::fromSecsSinceEpoch(1767600000);
    request.IntervalType = OccurHourly;
    request.IntervalValue = 2;
    request.Permanent = true;
    request.CommandToSend = QStringLiteral("<RMXRequest command=\"X\"><A>it's</A></RMXRequest>");
    EXPECT_EQ(written(request),
              Declaration +
                  "<RMXRequest command=\"LDSchRegister\"><ServiceName>LDD</ServiceName>"
                  "<StartTime>1767600000</StartTime><IntervalType>OCCUR_HOURLY</IntervalType>"
                  "<IntervalValue>2</IntervalValue><Permanent>True</Permanent>"
                  "<StopTime>0</StopTime><CommandToSend><![CDATA[<RMXRequest command=\"X\">"
                  "<A>it's</A></RMXRequest>]]></CommandToSend></RMXRequest>");

    // A stored command may itself carry CDATA.
    request.CommandToSend = QStringLiteral("<R><C><![CDATA[<X>]]></C><T><![CDATA[]]]]></T></R>");
    // The tag's quotes travel inside CDATA here, not as entities as in the store's table.
    request.Tag = QStringLiteral("a \"tag\"");
    // An id of 0 is written, unlike the default -1, and is appended after Tag.
    request.ScheduleID = 0;
    request.StopTime = QDateTime::fromSecsSinceEpoch(1767700000);
    QByteArray bytes;
    request.toXml(bytes);
    EXPECT_TRUE(text(bytes).endsWith("<Tag><![CDATA[a \"tag\"]]></Tag>"
                                     "<ScheduleID>0</ScheduleID></RMXRequest>"));
    CmdSchRegisterRequest read;
    read.fromXml(bytes);
    EXPECT_EQ(read.ServiceName, request.ServiceName);
    EXPECT_EQ(read.StartTime, request.StartTime);
    EXPECT_EQ(read.StopTime, request.StopTime);
    EXPECT_EQ(read.IntervalType, request.IntervalType);
    EXPECT_EQ(read.IntervalValue, request.IntervalValue);
    EXPECT_EQ(read.Permanent, request.Permanent);
    EXPECT_EQ(read.CommandToSend, request.CommandToSend);
    EXPECT_EQ(read.Tag, request.Tag);
    EXPECT_EQ(read.ScheduleID, 0);
}

// "All" in any letter case sets All and leaves the list empty. Empty parts are dropped, blanks are
// trimmed and an unreadable part becomes 0. Empty text gives neither All nor ids.
TEST(SchedulerMessages, IdListsAcceptAllInAnyCaseEmptyPartsAndBlanks) {
    struct Case {
        QString text;
        bool all;
        QList<qint32> ids;
    };
    const Case cases[] = {
        {"All", true, {}},
        {"aLL", true, {}},
        {"1, 2,,3", false, {1, 2, 3}},
        {"", false, {}},
        {" 7 ,x,-2", false, {7, 0, -2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        CmdSchGetEventsInfoRequest request;
        request.fromXml(("<RMXRequest command=\"LDSchGetEventsInfo\"><ServiceName>LDD"
                         "</ServiceName><ScheduleID>" +
                         c.text + "</ScheduleID></RMXRequest>")
                            .toUtf8());
        EXPECT_EQ(request.ServiceName, "LDD");
        EXPECT_EQ(request.All, c.all);
        EXPECT_EQ(request.ScheduleIDs, c.ids);
    }
    // Ids are written comma-joined without spaces, in list order. Once All is set, "All" is
    // written in their place.
    CmdSchUnregisterRequest request;
    request.ServiceName = QStringLiteral("LDD");
    request.ScheduleIDs = {3, 1};
    EXPECT_EQ(written(request), Declaration + "<RMXRequest command=\"LDSchUnregister\">"
                                              "<ServiceName>LDD</ServiceName>"
                                              "<ScheduleID>3,1</ScheduleID></RMXRequest>");
    request.All = true;
    EXPECT_TRUE(written(request).endsWith("<ScheduleID>All</ScheduleID></RMXRequest>"));
}

// Items are written in ascending id order, so id 0 comes first although it was listed second. A
// result of 0 writes Details "OK". An empty command still gets an empty CDATA, Tag appears only
// when non-empty, and invalid times are written as 0.
TEST(SchedulerMessages, EventsInfoResponseWritesEachItemInNameOrderAndReadsBack) {
    CmdSchGetEventsInfoResponse response(0);
    response.ServiceName = QStringLiteral("LDD");
    ScheduleItem tagged;
    tagged.ScheduleID = 2;
    tagged.CommandToSend = QStringLiteral("<RMXRequest command=\"X\"></RMXRequest>");
    tagged.Tag = QStringLiteral("t");
    tagged.IntervalType = OccurWeekly;
    tagged.IntervalValue = 3;
    tagged.Permanent = true;
    tagged.StartTime = QDateTime::fromSecsSinceEpoch(1767600000);
    tagged.NextTime = QDateTime::fromSecsSinceEpoch(1767800000);
    tagged.StopTime = QDateTime::fromSecsSinceEpoch(1767900000);
    ScheduleItem plain;
    plain.ScheduleID = 0;
    plain.StartTime = QDateTime::fromSecsSinceEpoch(1767600000);
    response.items = {{2, tagged}, {0, plain}};

    QByteArray bytes;
    response.toXml(bytes);
    EXPECT_EQ(text(bytes),
              Declaration +
                  "<RMXResponse><Result>0</Result><Details>OK</Details>"
                  "<ScheduleItem><CommandToSend><![CDATA[]]></CommandToSend>"
                  "<IntervalType>OCCUR_ONCE</IntervalType><IntervalValue>1</IntervalValue>"
                  "<NextTime>0</NextTime><Permanent>False</Permanent><ScheduleID>0</ScheduleID>"
                  "<ServiceName>LDD</ServiceName><StartTime>1767600000</StartTime>"
                  "<StopTime>0</StopTime></ScheduleItem>"
                  "<ScheduleItem><CommandToSend><![CDATA[<RMXRequest command=\"X\"></RMXRequest>"
                  "]]></CommandToSend><Tag><![CDATA[t]]></Tag>"
                  "<IntervalType>OCCUR_WEEKLY</IntervalType><IntervalValue>3</IntervalValue>"
                  "<NextTime>1767800000</NextTime><Permanent>True</Permanent>"
                  "<ScheduleID>2</ScheduleID><ServiceName>LDD</ServiceName>"
                  "<StartTime>1767600000</StartTime><StopTime>1767900000</StopTime>"
                  "</ScheduleItem></RMXResponse>");

    // Read items are keyed by their ScheduleID. A NextTime of 0 reads back invalid, unlike a
    // request's missing StartTime.
    CmdSchGetEventsInfoResponse read;
    read.fromXml(bytes);
    EXPECT_EQ(read.ServiceName, "LDD");
    ASSERT_EQ(read.items.size(), 2u);
    const ScheduleItem& back = read.items.at(2);
    EXPECT_EQ(back.CommandToSend, tagged.CommandToSend);
    EXPECT_EQ(back.Tag, tagged.Tag);
    EXPECT_EQ(back.IntervalType, tagged.IntervalType);
    EXPECT_EQ(back.IntervalValue, tagged.IntervalValue);
    EXPECT_EQ(back.Permanent, tagged.Permanent);
    EXPECT_EQ(back.StartTime, tagged.StartTime);
    EXPECT_EQ(back.NextTime, tagged.NextTime);
    EXPECT_EQ(back.StopTime, tagged.StopTime);
    EXPECT_FALSE(read.items.at(0).NextTime.isValid());
    EXPECT_FALSE(read.items.at(0).Permanent);
}

namespace {

// The service answering through the framework's dispatch, in a directory of its own.
class SchedulerService : public ::testing::Test {
protected:
    // The working directory changes before the scheduler is built, so its database file lands in
    // the temporary directory (RegisterStoresWhatTheRequestSaysAndAnswersTheId checks for it
    // there). previous is captured at member initialization, before the change.
    SchedulerService() {
        testing_support::qtApp();
        QDir::setCurrent(dir.path());
        scheduler = std::make_unique<TAVOScheduler>();
    }
    // The scheduler is destroyed while the working directory is still the temporary one. The old
    // directory is restored afterwards.
    ~SchedulerService() override {
        scheduler.reset();
        QDir::setCurrent(previous);
    }

    // process() hands over ownership of its response. A response of another type throws with its
    // details, which fails the calling test.
    template <typename Resp, typename Req> std::unique_ptr<Resp> call(Req& request) {
        std::unique_ptr<TAVO::ResponsePacket> response(scheduler->process(request));
        if (!dynamic_cast<Resp*>(response.get()))
            throw std::runtime_error("unexpected response: " + response->details().toStdString());
        return std::unique_ptr<Resp>(static_cast<Resp*>(response.release()));
    }
    // Always sets service LDD and a start time. The result is expected to be 0 even when the
    // answered id is NotPresent, as the third line of
    // RegisterStoresWhatTheRequestSaysAndAnswersTheId shows.
    qint32 add(const QString& extra) {
        CmdSchRegisterRequest request;
        request.fromXml(registerBody(
            "<ServiceName>LDD</ServiceName><StartTime>1767600000</StartTime>" + extra));
        const auto response = call<CmdSchRegisterResponse>(request);
        EXPECT_EQ(response->result(), 0);
        return response->ScheduleID;
    }
    std::unique_ptr<CmdSchGetEventsInfoResponse> events(const QString& ids) {
        CmdSchGetEventsInfoRequest request;
        request.fromXml(("<RMXRequest command=\"LDSchGetEventsInfo\"><ServiceName>LDD"
                         "</ServiceName><ScheduleID>" +
                         ids + "</ScheduleID></RMXRequest>")
                            .toUtf8());
        return call<CmdSchGetEventsInfoResponse>(request);
    }
    void unregister(const QString& ids) {
        CmdSchUnregisterRequest request;
        request.fromXml(("<RMXRequest command=\"LDSchUnregister\"><ServiceName>LDD"
                         "</ServiceName><ScheduleID>" +
                         ids + "</ScheduleID></RMXRequest>")
                            .toUtf8());
        EXPECT_EQ(call<CmdSchUnregisterResponse>(request)->result(), 0);
    }

    QString previous = QDir::currentPath();
    QTemporaryDir dir;
    std::unique_ptr<TAVOScheduler> scheduler;
};

} // namespace

// Trace: new items get 0 and 1, an update of the absent id 3 answers -2, and the update of id 1
// answers 1. Id 0 keeps a once type with value 1, and id 1 becomes daily through the upper-case
// update.
TEST_F(SchedulerService, RegisterStoresWhatTheRequestSaysAndAnswersTheId) {
    EXPECT_EQ(add(""), 0);
    EXPECT_EQ(add("<IntervalType>occur_daily</IntervalType><IntervalValue>0</IntervalValue>"), 1);
    EXPECT_EQ(add("<ScheduleID>3</ScheduleID>"), ScheduleStore::NotPresent);
    EXPECT_EQ(add("<IntervalType>OCCUR_DAILY</IntervalType><ScheduleID>1</ScheduleID>"), 1);
    const auto response = events(QStringLiteral("ALL"));
    ASSERT_EQ(response->items.size(), 2u);
    EXPECT_EQ(response->items.at(0).IntervalValue, 1u);
    EXPECT_EQ(response->items.at(0).IntervalType, quint32(OccurOnce));
    EXPECT_EQ(response->items.at(1).IntervalType, quint32(OccurDaily));
    EXPECT_FALSE(response->items.at(1).NextTime.isValid()) << "nothing planned yet";
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("LDScheduler.db"))));
}

// With ids 0 to 4: "4,99" finds one item with result 0, while "99" and an empty list find none and
// answer -1 "Invalid ID(s)". An unknown service answers the same even with All set.
TEST_F(SchedulerService, EventsInfoReportsListedIdsAndFailsWhenNoneIsThere) {
    for (int i = 0; i < 5; ++i)
        add("");
    struct Case {
        QString ids;
        int result;
        size_t count;
    };
    const Case cases[] = {{"4,99", 0, 1}, {"99", -1, 0}, {"", -1, 0}, {"all", 0, 5}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ids.toStdString());
        const auto response = events(c.ids);
        EXPECT_EQ(response->result(), c.result);
        EXPECT_EQ(response->details(), c.result == 0 ? "OK" : "Invalid ID(s)");
        EXPECT_EQ(response->items.size(), c.count);
    }
    CmdSchGetEventsInfoRequest other;
    other.ServiceName = QStringLiteral("Nobody");
    other.All = true;
    EXPECT_EQ(call<CmdSchGetEventsInfoResponse>(other)->details(), "Invalid ID(s)");
}

// Removing 1, 2 and 3 along with the unknown 42 still answers 0 and leaves 0, 4 and 5. After "all"
// the service reports -1, and the next new id is 0 again.
TEST_F(SchedulerService, UnregisterRemovesListedIdsOrAll) {
    for (int i = 0; i < 6; ++i)
        add("");
    unregister(QStringLiteral("1, 2,,3,42"));
    EXPECT_EQ(events(QStringLiteral("All"))->items.size(), 3u);
    EXPECT_EQ(events(QStringLiteral("0,4,5"))->items.size(), 3u);
    unregister(QStringLiteral("all"));
    EXPECT_EQ(events(QStringLiteral("All"))->result(), -1);
    EXPECT_EQ(add(""), 0);
}
