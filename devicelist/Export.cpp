/*
 * Serves LPExportLocalDeviceList: every cached device is written into a UTF-8 XML document, which
 * is either uploaded as is or first run through an XSLT stylesheet to produce CSV. The upload goes
 * out as a web temporary-file command through the shared RMX client, and the path it returns
 * becomes the response's ExportedFileUrl. An unknown format gives result 3; an export that got no
 * path gives result 2.
 */
#include "devicelist/Export.h"

#include "devicelist/LocalDeviceList.h"
#include "devicelist/LocalDeviceManager.h"
#include "framework/Logging.h"
#include "messaging/Commands/UploadMessages.h"
#include "messaging/RMXServiceClient.h"
#include "messaging/Xml.h"

#include <QDateTime>
#include <QDir>
#include <memory>
#include <mutex>
#include <sstream>
#include <xalanc/XalanTransformer/XalanTransformer.hpp>
#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/util/XMLUni.hpp>

using namespace xercesc;

namespace {

// A relative path, resolved against the working directory each time a CSV export runs.
const QString Stylesheet = QStringLiteral("html/all/modules/localdevice/content/export_csv.xsl");

void initializeXalan() {
    // Xerces is set up before Xalan, once per process, even with concurrent callers.
    static std::once_flag once;
    std::call_once(once, [] {
        TAVO::xml::initialize();
        xalanc::XalanTransformer::initialize();
    });
}

// The export document: every cached device under "LocalDeviceList", as pretty-printed UTF-8.
QByteArray exportDocument(const CLocalDeviceManager& devices) {
    // Each DOM object is held with a deleter that calls release, so all are freed however the
    // function ends.
    std::unique_ptr<DOMDocument, void (*)(DOMDocument*)> document(
        TAVO::xml::createDocument(QStringLiteral("LocalDeviceList")),
        [](DOMDocument* d) { d->release(); });
    devices.toXml(document->getDocumentElement());

    DOMImplementation* implementation = DOMImplementationRegistry::getDOMImplementation(u"LS");
    std::unique_ptr<DOMLSSerializer, void (*)(DOMLSSerializer*)> writer(
        implementation->createLSSerializer(), [](DOMLSSerializer* w) { w->release(); });
    DOMConfiguration* config = writer->getDomConfig();
    // Pretty printing is turned on only where the serializer supports it.
    if (config->canSetParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true))
        config->setParameter(XMLUni::fgDOMWRTFormatPrettyPrint, true);
    std::unique_ptr<DOMLSOutput, void (*)(DOMLSOutput*)> output(
        implementation->createLSOutput(), [](DOMLSOutput* o) { o->release(); });
    MemBufFormatTarget target;
    output->setByteStream(&target);
    output->setEncoding(TAVO::xml::XStr("UTF-8"));
    writer->write(document.get(), output.get());
    // The bytes are copied out before target, which owns its buffer, goes out of scope.
    return QByteArray(reinterpret_cast<const char*>(target.getRawBuffer()),
                      qsizetype(target.getLen()));
}

// Whatever the stylesheet produced; its warnings and errors are not the export's concern.
QByteArray transformToCsv(const QByteArray& xml) {
    initializeXalan();
    std::istringstream input(xml.toStdString());
    std::ostringstream output;
    std::ostringstream warnings;
    const xalanc::XSLTInputSource source(&input);
    const xalanc::XSLTInputSource stylesheet(
        QDir::current().absoluteFilePath(Stylesheet).toUtf8().constData());
    xalanc::XSLTResultTarget result(output);
    xalanc::XalanTransformer transformer;
    // Warnings are collected in a local stream and dropped.
    transformer.setWarningStream(&warnings);
    // The transform's return value is not checked, so a failed transform yields whatever output
    // was written, possibly nothing.
    transformer.transform(source, stylesheet, result);
    return QByteArray::fromStdString(output.str());
}

// The location where the web tier keeps the file; empty when it did not take it.
QString upload(const QString& extension, const QByteArray& data) {
    CmdWebUploadTemporaryFileRequest request;
    // The name is the current time in seconds since the epoch followed by the extension.
    request.fileName = QString::number(QDateTime::currentSecsSinceEpoch()) + extension;
    request.data = data;
    std::unique_ptr<CmdWebUploadTemporaryFileResponse> response(
        TAVO::RMXServiceClient::instance()
            .send<CmdWebUploadTemporaryFileRequest, CmdWebUploadTemporaryFileResponse>(request,
                                                                                       true));
    // No response, or a non-zero result, gives an empty path.
    return response && response->result() == 0 ? response->path : QString();
}

} // namespace

void CCmdExportLocalDeviceListRequest::fromXml(const QByteArray& bytes) {
    RequestPacket::fromXml(bytes);
    Format = elementText(QStringLiteral("Format"));
}

void CCmdExportLocalDeviceListRequest::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("Format"), Format);
    RequestPacket::toXml(out);
}

void CCmdExportLocalDeviceListResponse::fromXml(const QByteArray& bytes) {
    ResponsePacket::fromXml(bytes);
    ExportedFileUrl = elementText(QStringLiteral("ExportedFileUrl"));
}

void CCmdExportLocalDeviceListResponse::toXml(QByteArray& out) {
    createDocument();
    addElement(QStringLiteral("ExportedFileUrl"), ExportedFileUrl);
    ResponsePacket::toXml(out);
}

CCmdExportLocalDeviceListResponse*
CLocalDeviceList::exportLocalDeviceList(CCmdExportLocalDeviceListRequest& request) {
    TAVO::info() << "CmdExportLocalDeviceList";
    auto* response = new CCmdExportLocalDeviceListResponse(0);
    // Upper-casing also accepts "csv", "Csv" and the like.
    const QString format = request.Format.toUpper();
    if (format == QLatin1String("XML")) {
        response->ExportedFileUrl = upload(QStringLiteral(".xml"), exportDocument(*devices()));
    } else if (format == QLatin1String("CSV")) {
        response->ExportedFileUrl =
            upload(QStringLiteral(".csv"), transformToCsv(exportDocument(*devices())));
    } else {
        // An unknown format returns at once, with nothing exported or uploaded.
        response->setResult(3,
                            QStringLiteral("Invalid export format! XML and CSV only supported."));
        return response;
    }
    // An upload that returned no path becomes result 2, even though the document was built.
    if (response->ExportedFileUrl.isEmpty())
        response->setResult(2, QStringLiteral("Error export list."));
    return response;
}
