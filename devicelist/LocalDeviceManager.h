#pragma once

#include "devicelist/LocalDevice.h"
#include "devicelist/UserCredentials.h"

#include <QList>
#include <QStringList>
#include <map>
#include <memory>
#include <mutex>

class LocalDeviceDatabase;

// The cache of known local printers, mirroring the device table; queries are answered from
// it, the database is read only at start.
class CLocalDeviceManager {
public:
    explicit CLocalDeviceManager(std::shared_ptr<LocalDeviceDatabase> database);
    virtual ~CLocalDeviceManager() = default;
    CLocalDeviceManager(const CLocalDeviceManager&) = delete;
    CLocalDeviceManager& operator=(const CLocalDeviceManager&) = delete;

    // Every cached device in ascending LDID, each under its own lock.
    virtual void toXml(xercesc::DOMElement* parent) const;
    // Adds or updates every "Device" element below `element`.
    virtual void fromXml(const xercesc::DOMElement* element);

    void loadFromDatabase();
    // Returns the LDID the device ends up with. A device whose address and name match a
    // cached one takes its place and its LDID.
    int addOrUpdate(const std::shared_ptr<CLocalDevice>& device, bool* isNew = nullptr,
                    const UserCredentials* credentials = nullptr);
    std::shared_ptr<CLocalDevice> findById(quint32 ldid) const;
    bool deleteDevice(quint32 ldid);
    void deleteAll();
    QList<quint32> ids() const;

    bool isVendorDevice(const QString& windowsName) const;
    void loadSupportedModels();
    QStringList supportedModels() const { return supportedModels_; }

    // For callers that change devices in place; they hold cacheLock() around these.
    std::mutex& cacheLock() const { return cacheLock_; }
    void addToIndex(const std::shared_ptr<CLocalDevice>& device);
    void removeFromIndex(const std::shared_ptr<CLocalDevice>& device);

private:
    bool insertDevice(CLocalDevice& device);
    bool updateDevice(const CLocalDevice& device);
    bool saveExtraInfo(const CLocalDevice& device);
    void loadExtraInfo(CLocalDevice& device);
    bool deleteFromDatabase(quint32 ldid);
    void storeCredentials(quint32 ldid, const UserCredentials& credentials);
    void postProviderRequest(const CLocalDevice& device, bool install);

    std::shared_ptr<LocalDeviceDatabase> database_;
    std::map<quint32, std::shared_ptr<CLocalDevice>> byId_;
    std::map<QString, std::shared_ptr<CLocalDevice>> byKey_;
    QStringList supportedModels_;
    mutable std::mutex cacheLock_;
};
