// The module's entry points, the only symbols the library exports. Nothing may throw past them.

#include <new>

#include "nodelens/Module.h"

namespace nodelens {
namespace {
CNodeLensModule theModule;
} // namespace

CNodeLensModule& nodeLensModule() {
    return theModule;
}

} // namespace nodelens

using nodelens::nodeLensModule;
using wmi::HRESULT;

namespace {
constexpr unsigned long processAttach = 1;

template <class Call> HRESULT guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return wmi::E_OUTOFMEMORY;
    } catch (...) {
        return wmi::E_UNEXPECTED;
    }
}
} // namespace

#define NODELENS_EXPORT extern "C" __attribute__((visibility("default")))

// The host calls this with reason 1 right after loading the module and with 0 before unloading.
NODELENS_EXPORT int DllMain(void*, unsigned long reason, void*) {
    return reason == processAttach ? nodeLensModule().ok() : 1;
}

NODELENS_EXPORT HRESULT DllGetClassObject(const wmi::Guid& classId, const wmi::Guid& iid,
                                          void** object) {
    return guarded([&] { return nodeLensModule().getClassObject(classId, iid, object); });
}

NODELENS_EXPORT HRESULT DllCanUnloadNow() {
    return nodeLensModule().lockCount() == 0 ? wmi::S_OK : wmi::S_FALSE;
}

NODELENS_EXPORT HRESULT DllRegisterServer() {
    return guarded([] { return nodeLensModule().registerServer(); });
}

NODELENS_EXPORT HRESULT DllUnregisterServer() {
    return guarded([] { return nodeLensModule().unregisterServer(); });
}
