#pragma once

#include <QMap>
#include <QSet>
#include <QString>
#include <map>
#include <memory>
#include <mutex>
#include <xercesc/util/XercesDefs.hpp>

XERCES_CPP_NAMESPACE_BEGIN
class DOMElement;
XERCES_CPP_NAMESPACE_END

// Status of a printer: an index into the table of status words.
namespace DeviceStatus {
enum : int {
    Empty = 0,
    Other,
    Unknown,
    Idle,
    Printing,
    WarmUp,
    StoppedPrinting,
    Offline,
    Disconnected,
    AccessDenied,
    CantConnect,
    Warning,
    Error,
};
QString word(int status);
int fromWord(const QString& word);
} // namespace DeviceStatus

// One extra-information property of a device, such as one consumable.
class CTablePropertyInfo {
public:
    virtual ~CTablePropertyInfo() = default;
    void toXml(xercesc::DOMElement* parent) const;
    // The same element as toXml, appended to `out` as text.
    void writeXml(QString& out) const;
    void fromXml(const xercesc::DOMElement* element);

    std::map<QString, QString> attributes;
    QString name;
    int id = -1;
    QString family;
};

using PropertyMap = std::map<int, std::shared_ptr<CTablePropertyInfo>>;

// Which device fields a reader wants. All fields unless `all` is false.
struct FieldSelection {
    bool all = true;
    QSet<QString> names;
    bool selects(const QString& name) const { return all || names.contains(name); }
};

// Required values by device field name.
using DeviceCriteria = QMap<QString, QString>;

class CLocalDeviceInfo {
public:
    virtual ~CLocalDeviceInfo() = default;

    // Appends a "Device" element to `parent` and returns it.
    virtual xercesc::DOMElement* toXml(xercesc::DOMElement* parent,
                                       const FieldSelection& selection = {}) const;
    virtual void fromXml(const xercesc::DOMElement* element);
    virtual bool matches(const DeviceCriteria& criteria) const;
    // The same "Device" element as toXml, appended to `out` as text: long device lists are
    // written this way, without building a document node by node.
    void writeXml(QString& out, const FieldSelection& selection = {}) const;

    quint32 LDID = 0;
    quint32 DevMgrID = 0;
    int status = DeviceStatus::Unknown;
    QString Tooltip;
    QString Name;
    QString Port;
    QString WindowsName;
    QString HostName;
    QString IP;
    PropertyMap properties;
    bool hasVtxProvider = false;

private:
    // The child fields in the order of the element.
    QList<std::pair<QLatin1String, QString>> fields() const;
};

// The identity of a device in the cache: its address and name, trimmed and lower-cased.
QString MatchKey(const CLocalDeviceInfo& device);

// A cached device, shared by the cache, responses being written and background work.
class CLocalDevice : public CLocalDeviceInfo {
public:
    CLocalDevice() = default;
    // Takes every field but the tooltip, which is never stored.
    explicit CLocalDevice(const CLocalDeviceInfo& info);

    std::mutex& lock() const { return lock_; }

private:
    mutable std::mutex lock_;
};

// Reads an unsigned 32-bit decimal number; text that is not one (or does not fit) gives 0.
quint32 toUInt32(const QString& text);
