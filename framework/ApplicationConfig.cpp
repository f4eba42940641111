/*
 * Reads the XML configuration file. Name must appear at least once, and its first occurrence is
 * kept. DispatcherURL and ServiceURL count only when exactly one of each exists; both are trimmed.
 * Every failure returns false with a reason in why.
 */
#include "framework/ApplicationConfig.h"

#include "messaging/Xml.h"

#include <QFile>
#include <xercesc/dom/DOM.hpp>

using namespace xercesc;

namespace TAVO {

namespace {

// An element counts only when exactly one of its name exists.
bool single(DOMDocument* document, const char* name, QString& value) {
    // Zero or two DispatcherURL elements both leave the value unset, so start() does no
    // registration.
    DOMNodeList* list = document->getElementsByTagName(xml::XStr(name));
    if (list->getLength() != 1)
        return false;
    value = xml::textContent(list->item(0));
    return true;
}

} // namespace

bool ApplicationConfig::read(const QString& fileName, QString& why) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly)) {
        why = QStringLiteral("cannot open %1: %2").arg(fileName, file.errorString());
        return false;
    }
    DOMDocument* document = nullptr;
    try {
        document = xml::parse(file.readAll());
    } catch (const xml::ParseError& e) {
        why = QStringLiteral("%1 is not well-formed XML: %2").arg(fileName, e.message);
        return false;
    }
    DOMNodeList* names = document->getElementsByTagName(xml::XStr("Name"));
    const bool hasName = names->getLength() > 0;
    if (hasName)
        name = xml::textContent(names->item(0));
    QString dispatcher, service;
    const bool hasDispatcher = single(document, "DispatcherURL", dispatcher);
    const bool hasService = single(document, "ServiceURL", service);
    // Released before validation, so every return after a successful parse has already freed the
    // document.
    document->release();

    if (!hasName) {
        why = QStringLiteral("%1 has no Name element").arg(fileName);
        return false;
    }
    dispatcherUrl = hasDispatcher ? QUrl(dispatcher.trimmed()) : QUrl();
    serviceUrl = hasService ? QUrl(service.trimmed()) : QUrl();
    if (!serviceUrl.isEmpty() && serviceUrl.port() < 0) {
        why = QStringLiteral("ServiceURL %1 names no port").arg(service);
        return false;
    }
    return true;
}

} // namespace TAVO
