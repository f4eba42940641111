#pragma once

#include <QDateTime>
#include <QHostAddress>
#include <QString>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// The parameters of a discovery: when and how often it runs and what it searches. The same
// "Discovery" element starts a run, describes a schedule and is stored in scheduler entries.
class CDiscoverySchedInfo {
public:
    static constexpr quint32 DefaultLDAPPort = 389;
    static inline const QString DefaultIPType = QStringLiteral("IPv4");

    CDiscoverySchedInfo() = default;
    CDiscoverySchedInfo(const CDiscoverySchedInfo&) = default;
    CDiscoverySchedInfo& operator=(const CDiscoverySchedInfo&) = default;
    virtual ~CDiscoverySchedInfo() = default;

    // Appends the record as a "Discovery" element under `parent` and returns that element.
    virtual xercesc::DOMElement* write(xercesc::DOMElement* parent) const;
    // Fills the record from a "Discovery" element; an element of another name is ignored.
    virtual void read(const xercesc::DOMElement* element);

    // "I_ONCE" ... "I_MONTH" <-> the scheduler's interval types; unknown names are once.
    static quint32 intervalType(const QString& interval);
    static QString intervalName(quint32 intervalType);

    QDateTime StartTime; // invalid: none
    QDateTime NextTime;  // reported only, never used for planning
    QString Interval;
    quint32 Frequency = 0;
    qint32 ID = -1;
    QString Domain;
    QString LDAPDomain;
    quint32 LDAPPort = DefaultLDAPPort;
    QHostAddress IPStart;
    QHostAddress IPFinish;
    QString IPType = DefaultIPType;
    QString Host;
    bool useDomain = false;
    bool useIPRange = false;
    bool useLDAP = false;
    bool useHost = false;
};
