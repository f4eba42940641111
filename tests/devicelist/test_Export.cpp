/*
 * Tests the device-list export command end to end. Each fixture copies the content tree into the
 * service directory, registers a fake web tier with a naming service as WEBUploadTemporaryFile,
 * and points the service config at that naming service, all before the base SetUp runs. The fake
 * web tier decodes every upload and answers with uploadResult, returning a /tmp/web/ path only
 * when that result is 0. Tests export through exportAs and read back what the web tier received
 * through uploads(). This checks XML and CSV file names and contents, the codes for refused
 * formats and failed uploads, and the failure when no web tier is registered.
 */
#include "DeviceListFixture.h"
#include "devicelist/Export.h"
#include "messaging/Commands/UploadMessages.h"
#include "messaging/Xml.h"
#include "support/TestPeer.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <atomic>
#include <xercesc/dom/DOM.hpp>

using namespace testing_support;

namespace {

// Resolved from this source file's own location rather than the working directory, so the tests
// find the content tree wherever they are run from.
const QString ContentSource =
    QFileInfo(QStringLiteral(__FILE__)).absoluteDir().filePath(QStringLiteral("../../content"));
// Extra device fields passed to add; the tests expect them back as Port USB001 and the Idle
// status.
const QString Extra = QStringLiteral("<Port>USB001</Port><State>PRTSTATUSIDLE</State>");
// Exact CSV header with a CRLF ending; an export of an empty cache must equal this line alone.
const QByteArray CsvHeader = "ID,DevMgrID,Name,Port,WindowsName,HostName,IP,State,VtxWmiProv\r\n";

// Copies every file below from into to, keeping relative paths and creating parent directories
// first; QFile::copy does not overwrite an existing target, and its result is not checked.
void copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(file));
        QDir().mkpath(QFileInfo(target).absolutePath());
        QFile::copy(file, target);
    }
}

using Document = std::unique_ptr<xercesc::DOMDocument, void (*)(xercesc::DOMDocument*)>;
// The deleter calls release() so the DOM tree is freed when the Document leaves scope.
Document parse(const QByteArray& bytes) {
    return Document(TAVO::xml::parse(bytes), [](xercesc::DOMDocument* d) { d->release(); });
}

// What the web tier was handed.
struct Upload {
    QString fileName;
    QByteArray data;
};

// The program with its content, a naming service and a web tier that keeps every upload.
class Export : public DeviceListFixture {
protected:
    // The naming entry, the content and the config all exist before DeviceListFixture::SetUp runs.
    void SetUp() override {
        naming.add(QStringLiteral("WEBUploadTemporaryFile"), webTier.url());
        copyTree(ContentSource, svc.directory());
        svc.writeConfig("<C><Name>x</Name><DispatcherURL>" + naming.url().toUtf8() +
                        "</DispatcherURL></C>");
        DeviceListFixture::SetUp();
    }

    std::unique_ptr<CCmdExportLocalDeviceListResponse> exportAs(const QString& format) {
        CCmdExportLocalDeviceListRequest request;
        request.Format = format;
        return call<CCmdExportLocalDeviceListResponse>(request);
    }

    // Decodes each body the web tier received back into an upload request, in the order they
    // arrived.
    std::vector<Upload> uploads() const {
        std::vector<Upload> out;
        for (const ReceivedRequest& received : webTier.received()) {
            CmdWebUploadTemporaryFileRequest request;
            request.fromXml(received.body);
            out.push_back({request.fileName, request.data});
        }
        return out;
    }

    // Exports once; the answer must carry the location the web tier gave.
    Upload exported(const QString& format) {
        const auto response = exportAs(format);
        EXPECT_EQ(response->result(), 0) << response->details().toStdString();
        const std::vector<Upload> all = uploads();
        if (all.empty()) {
            ADD_FAILURE() << "nothing uploaded";
            return {};
        }
        // Several exports in one test pile up in the web tier, so only the newest upload belongs
        // to this response.
        EXPECT_EQ(response->ExportedFileUrl, QStringLiteral("/tmp/web/") + all.back().fileName);
        return all.back();
    }

    // Result the fake web tier reports for each upload; tests set it before exporting, and 0 means
    // success.
    std::atomic<int> uploadResult{0};
    // Echoes the upload's file name under /tmp/web/ as the stored path, so exported() can predict
    // ExportedFileUrl.
    TestPeer webTier{[this](const ReceivedRequest& received) {
        CmdWebUploadTemporaryFileRequest request;
        request.fromXml(received.body);
        CmdWebUploadTemporaryFileResponse response(uploadResult);
        if (uploadResult == 0)
            response.path = QStringLiteral("/tmp/web/") + request.fileName;
        QByteArray bytes;
        response.toXml(bytes);
        return TestPeer::httpAnswer(bytes);
    }};
    TestNamingService naming;
};

// Format is matched regardless of case: "xml" and "XML" both export. An empty cache still yields a
// LocalDeviceList root with no children.
TEST_F(Export, XmlHoldsEveryCachedDeviceInAscendingId) {
    const Upload empty = exported(QStringLiteral("xml"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.xml$")).match(empty.fileName).hasMatch());
    const Document emptyList = parse(empty.data);
    EXPECT_EQ(TAVO::xml::toQString(emptyList->getDocumentElement()->getTagName()),
              "LocalDeviceList");
    EXPECT_EQ(emptyList->getDocumentElement()->getChildElementCount(), 0u);

    // Names with commas, quotes, angle brackets and ampersands must survive the XML round trip
    // unchanged.
    const int first =
        add(QStringLiteral("10.0.0.5"), QStringLiteral("Office, 2nd \"floor\""), Extra);
    const int second = add(QStringLiteral("10.0.0.6"), QStringLiteral("Lab <b> & co"), Extra);
    const Upload full = exported(QStringLiteral("XML"));
    EXPECT_TRUE(full.data.startsWith("<?xml version=\"1.0\" encoding=\"UTF-8\""));
    const Document list = parse(full.data);
    QList<CLocalDeviceInfo> devices;
    for (auto* device = list->getDocumentElement()->getFirstElementChild(); device;
         device = device->getNextElementSibling()) {
        CLocalDeviceInfo info;
        info.fromXml(device);
        devices.append(info);
    }
    // Devices come back in ascending ID order, the order they were added.
    ASSERT_EQ(ids(devices), (QList<quint32>{quint32(first), quint32(second)}));
    EXPECT_EQ(devices[0].Name, "Office, 2nd \"floor\"");
    EXPECT_EQ(devices[1].Name, "Lab <b> & co");
    EXPECT_EQ(devices[1].status, DeviceStatus::Idle);
    EXPECT_EQ(devices[1].Port, "USB001");
}

// A CSV field holding a comma, quote or line break is wrapped in quotes, with inner quotes
// doubled. For example, Office, 2nd "floor" becomes "Office, 2nd ""floor""". A plain field is left
// bare.
TEST_F(Export, CsvQuotesFieldsWithCommasQuotesAndLineBreaks) {
    const Upload empty = exported(QStringLiteral("Csv"));
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^\\d+\\.csv$")).match(empty.fileName).hasMatch());
    EXPECT_EQ(empty.data, CsvHeader);

    const int first =
        add(QStringLiteral("10.0.0.5"), QStringLiteral("Office, 2nd \"floor\""), Extra);
    const int second = add(QStringLiteral("10.0.0.6"), QStringLiteral("Two\nlines"), Extra);
    const int third = add(QStringLiteral("10.0.0.7"), QStringLiteral("Plain"), Extra);
    // Expected row: ID, empty DevMgrID, name, USB001, Generic, PC- plus the IP as host name, the
    // IP, PRTSTATUSIDLE and false, ending in CRLF.
    const auto row = [](int id, const QByteArray& name, const QByteArray& ip) {
        return QByteArray::number(id) + ",," + name + ",USB001,Generic,PC-" + ip + "," + ip +
               ",PRTSTATUSIDLE,false\r\n";
    };
    EXPECT_EQ(exported(QStringLiteral("CSV")).data,
              CsvHeader + row(first, "\"Office, 2nd \"\"floor\"\"\"", "10.0.0.5") +
                  row(second, "\"Two\nlines\"", "10.0.0.6") + row(third, "Plain", "10.0.0.7"));
}

// Unknown or empty formats get code 3 without any upload. Any nonzero upload result, here 1 or 7,
// becomes code 2.
TEST_F(Export, RefusedFormatsAndFailedUploadsAnswerTheirCodes) {
    const struct {
        const char* format;
        int uploadResult;
        int result;
        const char* details;
    } cases[] = {
        {"TXT", 0, 3, "Invalid export format! XML and CSV only supported."},
        {"", 0, 3, "Invalid export format! XML and CSV only supported."},
        {"xml", 1, 2, "Error export list."},
        {"csv", 7, 2, "Error export list."},
    };
    for (const auto& c : cases) {
        uploadResult = c.uploadResult;
        const auto response = exportAs(QString::fromLatin1(c.format));
        EXPECT_EQ(response->result(), c.result) << c.format;
        EXPECT_EQ(response->details(), c.details) << c.format;
        EXPECT_TRUE(response->ExportedFileUrl.isEmpty()) << c.format;
    }
    // Only the accepted formats reached the web tier.
    EXPECT_EQ(uploads().size(), 2u);
    // Waits for the service to log the command.
    EXPECT_TRUE(svc.waitForOutput("[info] CmdExportLocalDeviceList"));
}

// No web tier is known: the upload cannot be delivered.
class ExportWithoutWebTier : public DeviceListFixture {
protected:
    // The naming service holds no WEBUploadTemporaryFile entry, and no content tree is copied.
    void SetUp() override {
        svc.writeConfig("<C><Name>x</Name><DispatcherURL>" + naming.url().toUtf8() +
                        "</DispatcherURL></C>");
        DeviceListFixture::SetUp();
    }
    TestNamingService naming;
};

// With nowhere to upload, export answers code 2, the same as a failed upload.
TEST_F(ExportWithoutWebTier, FailsTheExport) {
    CCmdExportLocalDeviceListRequest request;
    request.Format = QStringLiteral("XML");
    const auto response = call<CCmdExportLocalDeviceListResponse>(request);
    EXPECT_EQ(response->result(), 2);
    EXPECT_EQ(response->details(), "Error export list.");
}

} // namespace
