/*
 * Implements the read and write methods of the naming-service bindings and the shared
 * Result/Details helpers they call. Each read takes child elements from an LmxReader in a fixed
 * order, and each write emits them in that same order, so what one writes the matching read
 * accepts. Requests also refuse any root attribute other than command.
 */
#include "messaging/Commands/NamingMessages.h"

namespace TAVO {

void readResultDetails(LmxReader& reader, int& result, QString& details) {
    bool ok = false;
    const QString text = reader.required("Result");
    // Trims first, so " 3 " gives 3. Unlike toResultCode, a non-integer such as "abc" throws here
    // instead of becoming 0.
    result = text.trimmed().toInt(&ok);
    if (!ok)
        throw WrongPacketFormat(QStringLiteral("Result is not an integer: '%1'").arg(text));
    details = reader.required("Details");
}

void writeResultDetails(LmxWriter& writer, int result, const QString& details) {
    writer.element("Result", QString::number(result));
    writer.element("Details", details);
}

} // namespace TAVO

namespace NSRegisterService_Request {
void c_RMXRequest::read(TAVO::LmxReader& reader) {
    reader.allowAttributes({"command"});
    command = reader.attribute("command", command);
    URL = reader.required("URL");
    QString name;
    // Collects consecutive method elements, and zero of them is accepted. The loop stops at the
    // first child with another name, which the adapter's finish call then rejects as unread.
    while (reader.next("method", name))
        method.append({name});
}
void c_RMXRequest::write(TAVO::LmxWriter& writer) const {
    writer.element("URL", URL);
    for (const c_anon_method& m : method)
        writer.element("method", m.value);
}
} // namespace NSRegisterService_Request

namespace NSRegisterService_Response {
void c_RMXResponse::read(TAVO::LmxReader& reader) {
    TAVO::readResultDetails(reader, Result, Details);
}
void c_RMXResponse::write(TAVO::LmxWriter& writer) const {
    TAVO::writeResultDetails(writer, Result, Details);
}
} // namespace NSRegisterService_Response

namespace NSFindService_Request {
void c_RMXRequest::read(TAVO::LmxReader& reader) {
    reader.allowAttributes({"command"});
    command = reader.attribute("command", command);
    Command = reader.required("Command");
}
void c_RMXRequest::write(TAVO::LmxWriter& writer) const {
    writer.element("Command", Command);
}
} // namespace NSFindService_Request

namespace NSFindService_Response {
void c_RMXResponse::read(TAVO::LmxReader& reader) {
    TAVO::readResultDetails(reader, Result, Details);
    // ServiceURL is optional on read: when it is absent the field keeps its prior value. On write
    // it is always emitted.
    reader.next("ServiceURL", ServiceURL);
}
void c_RMXResponse::write(TAVO::LmxWriter& writer) const {
    TAVO::writeResultDetails(writer, Result, Details);
    writer.element("ServiceURL", ServiceURL);
}
} // namespace NSFindService_Response
