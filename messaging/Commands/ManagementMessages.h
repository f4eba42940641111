/*
 * Defines the MGMTCloseApplication command as binding structs that the LMXRequest and LMXResponse
 * adapters wrap. The request carries only its command attribute and has no child elements. The
 * response holds the Result and Details pair, which the shared helpers read and write.
 */
#pragma once

#include "messaging/Commands/NamingMessages.h"

// The request that ends a process in an orderly way.

namespace MGMTCloseApplication_Request {
struct c_RMXRequest {
    QString command = QStringLiteral("MGMTCloseApplication");

    QList<QPair<QString, QString>> rootAttributes() const { return {{"command", command}}; }
    void read(TAVO::LmxReader& reader) {
        reader.allowAttributes({"command"});
        command = reader.attribute("command", command);
    }
    // The request has no body, so LmxWriter::finish closes the root as a self-closing tag.
    void write(TAVO::LmxWriter&) const {}
};
} // namespace MGMTCloseApplication_Request

namespace MGMTCloseApplication_Response {
struct c_RMXResponse {
    int Result = 0;
    QString Details = QStringLiteral("OK");

    QList<QPair<QString, QString>> rootAttributes() const { return {}; }
    void read(TAVO::LmxReader& reader) { TAVO::readResultDetails(reader, Result, Details); }
    void write(TAVO::LmxWriter& writer) const { TAVO::writeResultDetails(writer, Result, Details); }
};
} // namespace MGMTCloseApplication_Response

namespace TAVO {
using MGMTCloseApplicationRequest = LMXRequest<MGMTCloseApplication_Request::c_RMXRequest>;
using MGMTCloseApplicationResponse = LMXResponse<MGMTCloseApplication_Response::c_RMXResponse>;
} // namespace TAVO
