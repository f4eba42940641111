/*
 * Declares the binding structs for the NSRegisterService and NSFindService commands and the TAVO
 * aliases that wrap them as LMX packets. Requests carry their command name as a root attribute.
 * Responses have no root attributes, and their elements begin with Result and Details. LMXRequest
 * builds its RequestPacket from a default-constructed T's command, so each default value here is
 * the command name that request reports.
 */
#pragma once

#include "messaging/LMXPacket.h"

#include <QList>
#include <QString>

// Messages exchanged with the naming service.

namespace NSRegisterService_Request {
// Wraps one method name so that each is written as its own method element.
struct c_anon_method {
    QString value;
};
struct c_RMXRequest {
    QString command = QStringLiteral("NSRegisterService");
    QString URL;
    QList<c_anon_method> method;

    QList<QPair<QString, QString>> rootAttributes() const { return {{"command", command}}; }
    void read(TAVO::LmxReader& reader);
    void write(TAVO::LmxWriter& writer) const;
};
} // namespace NSRegisterService_Request

namespace NSRegisterService_Response {
struct c_RMXResponse {
    int Result = 0;
    QString Details = QStringLiteral("OK");

    QList<QPair<QString, QString>> rootAttributes() const { return {}; }
    void read(TAVO::LmxReader& reader);
    void write(TAVO::LmxWriter& writer) const;
};
} // namespace NSRegisterService_Response

namespace NSFindService_Request {
struct c_RMXRequest {
    // Not the same as Command below. This is the root attribute naming the request itself, while
    // Command names the command whose service is being looked up.
    QString command = QStringLiteral("NSFindService");
    QString Command;

    QList<QPair<QString, QString>> rootAttributes() const { return {{"command", command}}; }
    void read(TAVO::LmxReader& reader);
    void write(TAVO::LmxWriter& writer) const;
};
} // namespace NSFindService_Request

namespace NSFindService_Response {
struct c_RMXResponse {
    int Result = 0;
    QString Details = QStringLiteral("OK");
    QString ServiceURL;

    QList<QPair<QString, QString>> rootAttributes() const { return {}; }
    void read(TAVO::LmxReader& reader);
    void write(TAVO::LmxWriter& writer) const;
};
} // namespace NSFindService_Response

namespace TAVO {

using NSRegisterServiceRequest = LMXRequest<NSRegisterService_Request::c_RMXRequest>;
using NSRegisterServiceResponse = LMXResponse<NSRegisterService_Response::c_RMXResponse>;
using NSFindServiceRequest = LMXRequest<NSFindService_Request::c_RMXRequest>;
using NSFindServiceResponse = LMXResponse<NSFindService_Response::c_RMXResponse>;

// Reads and writes the Result and Details pair that every generated response starts with.
void readResultDetails(LmxReader& reader, int& result, QString& details);
void writeResultDetails(LmxWriter& writer, int result, const QString& details);

} // namespace TAVO
