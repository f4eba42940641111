#pragma once

#include <atomic>
#include <filesystem>
#include <mutex>

#include "nodelens/XmlDocument.h"
#include "wmi/Provider.h"

namespace nodelens {

// The module object: one per loaded library. It knows where the module file lies, counts the
// locks that keep the module loaded, caches the class factory and registers the module.
class CNodeLensModule {
public:
    CNodeLensModule();
    CNodeLensModule(const CNodeLensModule&) = delete;
    CNodeLensModule& operator=(const CNodeLensModule&) = delete;

    // False when the module's own file could not be found or the XML parser cannot start.
    bool ok() const { return xml_.ok() && !path_.empty(); }
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path directory() const { return path_.parent_path(); }

    void lock() { locks_.fetch_add(1); }
    void unlock() { locks_.fetch_sub(1); }
    long lockCount() const { return locks_.load(); }

    wmi::HRESULT getClassObject(const wmi::Guid& classId, const wmi::Guid& iid, void** object);
    wmi::HRESULT registerServer() const;
    wmi::HRESULT unregisterServer() const;

private:
    XmlPlatform xml_;
    std::filesystem::path path_;
    std::atomic<long> locks_{0};
    std::mutex factoryMutex_;
    wmi::ComPtr<wmi::IClassFactory> factory_;
};

CNodeLensModule& nodeLensModule();

// The type library's record of the provider class.
wmi::ComPtr<wmi::ITypeInfo> providerTypeInfo();

} // namespace nodelens
