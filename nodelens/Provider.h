/*
 * Declares the WMI provider class, the interfaces it implements, and the private helpers that turn
 * collected printer records into WMI instances. Initialize fills services_ and classes_, and later
 * requests read classes_ only through classes(). dir_ is fixed at construction. The using
 * declarations let the signatures name the wmi interfaces unqualified.
 */
#pragma once

#include <filesystem>
#include <mutex>

#include "nodelens/PrinterRecords.h"
#include "wmi/Provider.h"

namespace nodelens {

// The instance provider of VTX_PrinterInfo. Free-threaded: requests run concurrently and share
// only what Initialize stored; each request collects the printers anew.
class CVtxLocalPrinterInfoProvider final
    : public wmi::Implements<wmi::IWbemServices, wmi::IWbemProviderInit, wmi::IProvideClassInfo> {
public:
    // dir is the module's directory, where the collection reads and writes its files.
    explicit CVtxLocalPrinterInfoProvider(std::filesystem::path dir);
    ~CVtxLocalPrinterInfoProvider() override;

    using HRESULT = wmi::HRESULT;
    using IWbemCallResult = wmi::IWbemCallResult;
    using IWbemClassObject = wmi::IWbemClassObject;
    using IWbemContext = wmi::IWbemContext;
    using IWbemObjectSink = wmi::IWbemObjectSink;
    using IWbemServices = wmi::IWbemServices;
    using IEnumWbemClassObject = wmi::IEnumWbemClassObject;

    // Must succeed before enumeration or lookup can produce instances; until then the class
    // objects are null and spawn fails.
    HRESULT Initialize(std::string_view user, long flags, std::string_view nameSpace,
                       std::string_view locale, IWbemServices* services, IWbemContext* context,
                       wmi::IWbemProviderInitSink* sink) override;

    HRESULT OpenNamespace(std::string_view, long, IWbemContext*, IWbemServices**,
                          IWbemCallResult**) override;
    HRESULT CancelAsyncCall(IWbemObjectSink*) override;
    HRESULT QueryObjectSink(long, IWbemObjectSink**) override;
    HRESULT GetObject(std::string_view, long, IWbemContext*, IWbemClassObject**,
                      IWbemCallResult**) override;
    HRESULT GetObjectAsync(std::string_view path, long flags, IWbemContext* context,
                           IWbemObjectSink* sink) override;
    HRESULT PutClass(IWbemClassObject*, long, IWbemContext*, IWbemCallResult**) override;
    HRESULT PutClassAsync(IWbemClassObject*, long, IWbemContext*, IWbemObjectSink*) override;
    HRESULT DeleteClass(std::string_view, long, IWbemContext*, IWbemCallResult**) override;
    HRESULT DeleteClassAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) override;
    HRESULT CreateClassEnum(std::string_view, long, IWbemContext*, IEnumWbemClassObject**) override;
    HRESULT CreateClassEnumAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) override;
    HRESULT PutInstance(IWbemClassObject*, long, IWbemContext*, IWbemCallResult**) override;
    HRESULT PutInstanceAsync(IWbemClassObject*, long, IWbemContext*, IWbemObjectSink*) override;
    HRESULT DeleteInstance(std::string_view, long, IWbemContext*, IWbemCallResult**) override;
    HRESULT DeleteInstanceAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) override;
    HRESULT CreateInstanceEnum(std::string_view, long, IWbemContext*,
                               IEnumWbemClassObject**) override;
    HRESULT CreateInstanceEnumAsync(std::string_view className, long flags, IWbemContext* context,
                                    IWbemObjectSink* sink) override;
    HRESULT ExecQuery(std::string_view, std::string_view, long, IWbemContext*,
                      IEnumWbemClassObject**) override;
    HRESULT ExecQueryAsync(std::string_view language, std::string_view query, long flags,
                           IWbemContext* context, IWbemObjectSink* sink) override;
    HRESULT ExecNotificationQuery(std::string_view, std::string_view, long, IWbemContext*,
                                  IEnumWbemClassObject**) override;
    HRESULT ExecNotificationQueryAsync(std::string_view, std::string_view, long, IWbemContext*,
                                       IWbemObjectSink*) override;
    HRESULT ExecMethod(std::string_view, std::string_view, long, IWbemContext*, IWbemClassObject*,
                       IWbemClassObject**, IWbemCallResult**) override;
    HRESULT ExecMethodAsync(std::string_view, std::string_view, long, IWbemContext*,
                            IWbemClassObject*, IWbemObjectSink*) override;

    HRESULT GetClassInfo(wmi::ITypeInfo** info) override;

private:
    // The class definitions for a printer instance, for its property elements and for their
    // attribute pairs. They are fetched and replaced as one unit.
    struct Classes {
        wmi::ComPtr<IWbemClassObject> printerInfo;
        wmi::ComPtr<IWbemClassObject> property;
        wmi::ComPtr<IWbemClassObject> attribute;
    };

    // Copies classes_ while holding mutex_.
    Classes classes() const;
    // One record per collected printer, built anew on each call.
    std::vector<std::shared_ptr<CLDLocalPrinterInfo>> printerRecords() const;
    // Fails with WBEM_E_FAILED when classObject is null.
    HRESULT spawn(const wmi::ComPtr<IWbemClassObject>& classObject,
                  wmi::ComPtr<IWbemClassObject>& instance) const;
    // Sets PrinterID, PortName and the nested Properties array on an instance that is already
    // spawned.
    void fillInstance(const Classes& classes, IWbemClassObject* instance,
                      const CLDLocalPrinterInfo& printer) const;

    // Const and set once, so it is read without taking the mutex.
    const std::filesystem::path dir_;
    // Guards services_ and classes_. It is mutable so that const helpers can lock it.
    mutable std::mutex mutex_;
    wmi::ComPtr<IWbemServices> services_;
    Classes classes_;
};

} // namespace nodelens
