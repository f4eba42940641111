/*
 * Implements the module object, together with the COM-style objects it hands out. getClassObject
 * creates one ClassFactory lazily under a mutex and then reuses it; the factory builds providers
 * rooted at the module's directory and counts server locks on the module. Registration and
 * unregistration both go through changeRegistry, which locks, loads, edits and saves the registry
 * file. In that file, entries under HKEY_CLASSES_ROOT record the module's path, its ProgIDs, its
 * class key and its type library.
 */
#include "nodelens/Module.h"

#include <dlfcn.h>
#include <new>

#include "nodelens/Identifiers.h"
#include "nodelens/Provider.h"
#include "wmi/Registry.h"

namespace nodelens {
namespace {

using namespace wmi;

const std::string classesRoot = "HKEY_CLASSES_ROOT\\";

class ClassFactory final : public Implements<IClassFactory> {
public:
    // The out pointer is cleared first, so the caller sees null on every failure path; aggregation
    // is refused and allocation failure becomes E_OUTOFMEMORY.
    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (outer)
            return CLASS_E_NOAGGREGATION;
        try {
            auto provider = make<CVtxLocalPrinterInfoProvider>(nodeLensModule().directory());
            return provider->QueryInterface(iid, object);
        } catch (const std::bad_alloc&) {
            return E_OUTOFMEMORY;
        }
    }
    // These counts are what DllCanUnloadNow reads when the host asks whether the module may be
    // unloaded.
    HRESULT LockServer(bool lock) override {
        if (lock)
            nodeLensModule().lock();
        else
            nodeLensModule().unlock();
        return S_OK;
    }
};

class CoClassTypeInfo final : public Implements<ITypeInfo> {
public:
    HRESULT GetCoClass(CoClassRecord* record) override {
        if (!record)
            return E_POINTER;
        *record = {applicationId,    typeLibraryName,  typeLibraryHelp,
                   typeLibraryMajor, typeLibraryMinor, providerClassId,
                   coclassName,      coclassHelp,      {IUnknown::iid}};
        return S_OK;
    }
};

// dladdr on a function of this library yields the loaded library's file. An empty result on
// failure makes ok() false, which blocks registration.
std::filesystem::path ownPath() {
    Dl_info info{};
    if (!::dladdr(reinterpret_cast<void*>(&nodeLensModule), &info) || !info.dli_fname)
        return {};
    std::error_code ec;
    auto path = std::filesystem::weakly_canonical(info.dli_fname, ec);
    return ec ? std::filesystem::path() : path;
}

std::string typeLibraryKey() {
    return classesRoot + "TypeLib\\" + applicationId.toString();
}
std::string typeLibraryVersionKey() {
    return typeLibraryKey() + "\\" + std::to_string(typeLibraryMajor) + "." +
           std::to_string(typeLibraryMinor);
}

void writeEntries(Registry& registry, const std::filesystem::path& modulePath) {
    const auto appId = applicationId.toString();
    const auto classId = providerClassId.toString();

    registry.setValue(classesRoot + "AppID\\" + appId, "", moduleName);
    registry.setValue(classesRoot + "AppID\\" + moduleAppIdKey, "AppID", appId);

    const auto versioned = classesRoot + versionedProgId;
    registry.setValue(versioned, "", friendlyName);
    registry.setValue(versioned + "\\CLSID", "", classId);
    const auto independent = classesRoot + progId;
    registry.setValue(independent, "", friendlyName);
    registry.setValue(independent + "\\CLSID", "", classId);
    registry.setValue(independent + "\\CurVer", "", versionedProgId);

    // The class key is replaced as a whole, so nothing of an earlier registration lingers.
    const auto classKey = classesRoot + "CLSID\\" + classId;
    // Only the class key is cleared first; the other keys are overwritten value by value.
    registry.deleteTree(classKey);
    registry.setValue(classKey, "", friendlyName);
    registry.setValue(classKey, "AppID", appId);
    registry.setValue(classKey + "\\ProgID", "", versionedProgId);
    registry.setValue(classKey + "\\VersionIndependentProgID", "", progId);
    // An empty key whose presence alone carries the meaning.
    registry.createKey(classKey + "\\Programmable");
    registry.setValue(classKey + "\\InprocServer32", "", modulePath.string());
    registry.setValue(classKey + "\\InprocServer32", "ThreadingModel", threadingModel);
    registry.setValue(classKey + "\\TypeLib", "", appId);

    const auto library = typeLibraryVersionKey();
    registry.setValue(library, "", typeLibraryHelp);
    registry.setValue(library + "\\0\\linux", "", modulePath.string());
    registry.setValue(library + "\\FLAGS", "", "0");
    registry.setValue(library + "\\HELPDIR", "", modulePath.parent_path().string());
}

void removeEntries(Registry& registry) {
    const auto appId = applicationId.toString();
    registry.deleteTree(classesRoot + "AppID\\" + appId);
    registry.deleteTree(classesRoot + "AppID\\" + moduleAppIdKey);
    registry.deleteTree(classesRoot + versionedProgId);
    registry.deleteTree(classesRoot + progId);
    registry.deleteTree(classesRoot + "CLSID\\" + providerClassId.toString());
    registry.deleteTree(typeLibraryVersionKey());
    // The library key is removed only when no other version subkey remains under it.
    if (registry.subkeys(typeLibraryKey()).empty())
        registry.deleteTree(typeLibraryKey());
}

// Loads, changes and saves the registry file under its lock; a file that does not load is
// never overwritten.
template <class Change> HRESULT changeRegistry(Change change) {
    const auto file = registryLocation();
    RegistryLock lock(file);
    // Failing to take the lock, or to load the file, returns before any save, so the file on disk
    // stays untouched.
    if (!lock.locked())
        return SELFREG_E_CLASS;
    auto registry = Registry::load(file, nullptr);
    if (!registry)
        return SELFREG_E_CLASS;
    change(*registry);
    // The edits reach the file only if this save succeeds; otherwise SELFREG_E_CLASS is returned.
    return registry->save(file) ? S_OK : SELFREG_E_CLASS;
}

} // namespace

// The module object is static, so the path is worked out once when the library loads.
CNodeLensModule::CNodeLensModule() : path_(ownPath()) {}

HRESULT CNodeLensModule::getClassObject(const Guid& classId, const Guid& iid, void** object) {
    if (!object)
        return E_POINTER;
    *object = nullptr;
    // Only the provider's class ID is served.
    if (classId != providerClassId)
        return CLASS_E_CLASSNOTAVAILABLE;
    // The mutex makes concurrent first callers share one factory instead of each creating their
    // own.
    std::lock_guard lock(factoryMutex_);
    if (!factory_)
        factory_ = make<ClassFactory>();
    return factory_->QueryInterface(iid, object);
}

HRESULT CNodeLensModule::registerServer() const {
    // Refuses to register when the module's path is unknown, because InprocServer32 would
    // otherwise be written with an empty path.
    if (!ok())
        return SELFREG_E_CLASS;
    return changeRegistry([this](Registry& registry) { writeEntries(registry, path_); });
}

HRESULT CNodeLensModule::unregisterServer() const {
    // Unregistering does not need ok(), since it writes no path.
    return changeRegistry(removeEntries);
}

// Returns a new record object on each call.
ComPtr<ITypeInfo> providerTypeInfo() {
    return make<CoClassTypeInfo>();
}

} // namespace nodelens
