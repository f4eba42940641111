#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wmi/ClassObject.h"
#include "wmi/Com.h"

namespace wmi {

class IWbemCallResult;
class IEnumWbemClassObject;

// Impersonation levels as the security layer numbers them.
enum ImpersonationLevel : std::uint32_t {
    ImpLevelAnonymous = 1,
    ImpLevelIdentify = 2,
    ImpLevelImpersonate = 3,
    ImpLevelDelegate = 4,
};

// The caller's side of one client call, as the host hands it to a provider.
class IServerSecurity : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{0000013E-0000-0000-C000-000000000046}");

    // Runs the calling thread under the client's identity until RevertToSelf.
    virtual HRESULT ImpersonateClient() = 0;
    virtual HRESULT RevertToSelf() = 0;
    virtual bool IsImpersonating() = 0;
    // The level of the client's token; a system error code when it cannot be read.
    virtual HRESULT QueryImpersonationLevel(std::uint32_t* level) = 0;

protected:
    ~IServerSecurity() = default;
};

// Per-call context. It carries the client's security because the object model is linked into
// host and provider separately, so no process-wide call state can be shared between them.
class IWbemContext : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{44ACA674-E8FC-11D0-A07C-00C04FB68820}");

    // WBEM_E_NOT_FOUND outside a client call.
    virtual HRESULT GetCallSecurity(IServerSecurity** security) = 0;

protected:
    ~IWbemContext() = default;
};

class IWbemObjectSink : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{7C857801-7381-11CF-884D-00AA004B2E24}");

    virtual HRESULT Indicate(long count, IWbemClassObject** objects) = 0;
    virtual HRESULT SetStatus(long flags, HRESULT result, std::string_view param,
                              IWbemClassObject* statusObject) = 0;

protected:
    ~IWbemObjectSink() = default;
};

class IWbemProviderInitSink : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{1BE41571-91DD-11D1-AEB2-00C04FB68820}");

    virtual HRESULT SetStatus(long status, long flags) = 0;

protected:
    ~IWbemProviderInitSink() = default;
};

// The operations of a namespace, in the order of their slots.
class IWbemServices : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{9556DC99-828C-11CF-A37E-00AA003240C7}");

    virtual HRESULT OpenNamespace(std::string_view nameSpace, long flags, IWbemContext* context,
                                  IWbemServices** working, IWbemCallResult** result) = 0;
    virtual HRESULT CancelAsyncCall(IWbemObjectSink* sink) = 0;
    virtual HRESULT QueryObjectSink(long flags, IWbemObjectSink** sink) = 0;
    virtual HRESULT GetObject(std::string_view path, long flags, IWbemContext* context,
                              IWbemClassObject** object, IWbemCallResult** result) = 0;
    virtual HRESULT GetObjectAsync(std::string_view path, long flags, IWbemContext* context,
                                   IWbemObjectSink* sink) = 0;
    virtual HRESULT PutClass(IWbemClassObject* object, long flags, IWbemContext* context,
                             IWbemCallResult** result) = 0;
    virtual HRESULT PutClassAsync(IWbemClassObject* object, long flags, IWbemContext* context,
                                  IWbemObjectSink* sink) = 0;
    virtual HRESULT DeleteClass(std::string_view className, long flags, IWbemContext* context,
                                IWbemCallResult** result) = 0;
    virtual HRESULT DeleteClassAsync(std::string_view className, long flags, IWbemContext* context,
                                     IWbemObjectSink* sink) = 0;
    virtual HRESULT CreateClassEnum(std::string_view superclass, long flags, IWbemContext* context,
                                    IEnumWbemClassObject** result) = 0;
    virtual HRESULT CreateClassEnumAsync(std::string_view superclass, long flags,
                                         IWbemContext* context, IWbemObjectSink* sink) = 0;
    virtual HRESULT PutInstance(IWbemClassObject* instance, long flags, IWbemContext* context,
                                IWbemCallResult** result) = 0;
    virtual HRESULT PutInstanceAsync(IWbemClassObject* instance, long flags, IWbemContext* context,
                                     IWbemObjectSink* sink) = 0;
    virtual HRESULT DeleteInstance(std::string_view path, long flags, IWbemContext* context,
                                   IWbemCallResult** result) = 0;
    virtual HRESULT DeleteInstanceAsync(std::string_view path, long flags, IWbemContext* context,
                                        IWbemObjectSink* sink) = 0;
    virtual HRESULT CreateInstanceEnum(std::string_view className, long flags,
                                       IWbemContext* context, IEnumWbemClassObject** result) = 0;
    virtual HRESULT CreateInstanceEnumAsync(std::string_view className, long flags,
                                            IWbemContext* context, IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecQuery(std::string_view language, std::string_view query, long flags,
                              IWbemContext* context, IEnumWbemClassObject** result) = 0;
    virtual HRESULT ExecQueryAsync(std::string_view language, std::string_view query, long flags,
                                   IWbemContext* context, IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecNotificationQuery(std::string_view language, std::string_view query,
                                          long flags, IWbemContext* context,
                                          IEnumWbemClassObject** result) = 0;
    virtual HRESULT ExecNotificationQueryAsync(std::string_view language, std::string_view query,
                                               long flags, IWbemContext* context,
                                               IWbemObjectSink* sink) = 0;
    virtual HRESULT ExecMethod(std::string_view path, std::string_view method, long flags,
                               IWbemContext* context, IWbemClassObject* in, IWbemClassObject** out,
                               IWbemCallResult** result) = 0;
    virtual HRESULT ExecMethodAsync(std::string_view path, std::string_view method, long flags,
                                    IWbemContext* context, IWbemClassObject* in,
                                    IWbemObjectSink* sink) = 0;

protected:
    ~IWbemServices() = default;
};

class IWbemProviderInit : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{1BE41572-91DD-11D1-AEB2-00C04FB68820}");

    virtual HRESULT Initialize(std::string_view user, long flags, std::string_view nameSpace,
                               std::string_view locale, IWbemServices* services,
                               IWbemContext* context, IWbemProviderInitSink* sink) = 0;

protected:
    ~IWbemProviderInit() = default;
};

class IClassFactory : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{00000001-0000-0000-C000-000000000046}");

    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;

protected:
    ~IClassFactory() = default;
};

// What a type library says about one creatable class.
struct CoClassRecord {
    Guid libraryId;
    std::string libraryName;
    std::string libraryHelp;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    Guid classId;
    std::string className;
    std::string classHelp;
    std::vector<Guid> interfaces;
};

class ITypeInfo : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{00020401-0000-0000-C000-000000000046}");

    virtual HRESULT GetCoClass(CoClassRecord* record) = 0;

protected:
    ~ITypeInfo() = default;
};

class IProvideClassInfo : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{B196B283-BAB4-101A-B69C-00AA00341D07}");

    virtual HRESULT GetClassInfo(ITypeInfo** info) = 0;

protected:
    ~IProvideClassInfo() = default;
};

} // namespace wmi
