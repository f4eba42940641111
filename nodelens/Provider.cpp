/*
 * Implements the provider's WMI entry points. Initialize, enumeration, object lookup and queries
 * first pass the caller through ClientCall, which rejects levels below impersonate and then runs
 * the rest as the client. Every body runs inside guarded, so exceptions turn into result codes.
 * Initialize fetches three class definitions and stores them under the mutex. Enumeration and
 * lookup copy those definitions, collect the printers afresh, and turn each record into an
 * instance whose Properties array holds property objects, each with its own Attributes array.
 * Class, method, notification, namespace and synchronous calls return fixed refusal codes.
 */
#include "nodelens/Provider.h"

#include <new>

#include "nodelens/Identifiers.h"
#include "nodelens/Module.h"
#include "nodelens/PrinterCollection.h"
#include "wmi/ObjectPath.h"

namespace nodelens {

using namespace wmi;

namespace {

// A token that reports a level outside the known ones.
constexpr HRESULT unknownImpersonationLevel = hresult(0x8007FFFF);

// Runs the rest of a call under the client's identity, once the client is known to allow
// impersonation, and reverts on every way out.
class ClientCall {
public:
    // Impersonates once just to read the level and reverts straight away, so a rejected client has
    // nothing else run under its identity. Anonymous and identify give access denied, and a level
    // outside anonymous to delegate gets its own code. Only the second successful
    // ImpersonateClient sets impersonating_, so the destructor reverts exactly when needed.
    HRESULT begin(IWbemContext* context) {
        // Without a context or its call security there is no client to check, and the call is
        // refused.
        if (!context || FAILED(context->GetCallSecurity(security_.put())))
            return RPC_E_CALL_COMPLETE;
        HRESULT hr = security_->ImpersonateClient();
        if (FAILED(hr))
            return hr;
        std::uint32_t level = 0;
        hr = security_->QueryImpersonationLevel(&level);
        // Reverting before the checks leaves the thread as itself on every early return below.
        security_->RevertToSelf();
        if (FAILED(hr))
            return hr;
        if (level < ImpLevelAnonymous || level > ImpLevelDelegate)
            return unknownImpersonationLevel;
        if (level < ImpLevelImpersonate)
            return WBEM_E_ACCESS_DENIED;
        hr = security_->ImpersonateClient();
        impersonating_ = SUCCEEDED(hr);
        return hr;
    }
    // Runs when the lambda inside guarded returns or unwinds, so the revert also happens when the
    // body throws.
    ~ClientCall() {
        if (impersonating_)
            security_->RevertToSelf();
    }

private:
    ComPtr<IServerSecurity> security_;
    bool impersonating_ = false;
};

// No exception may leave the provider: WMI only understands result codes.
template <class Call> HRESULT guarded(Call call) {
    try {
        return call();
    } catch (const std::bad_alloc&) {
        return WBEM_E_OUT_OF_MEMORY;
    } catch (...) {
        return WBEM_E_FAILED;
    }
}

} // namespace

// Each provider object holds a module lock from construction to destruction, paired with the
// unlock in the destructor.
CVtxLocalPrinterInfoProvider::CVtxLocalPrinterInfoProvider(std::filesystem::path dir)
    : dir_(std::move(dir)) {
    nodeLensModule().lock();
}

CVtxLocalPrinterInfoProvider::~CVtxLocalPrinterInfoProvider() {
    nodeLensModule().unlock();
}

HRESULT CVtxLocalPrinterInfoProvider::Initialize(std::string_view, long, std::string_view,
                                                 std::string_view, IWbemServices* services,
                                                 IWbemContext* context,
                                                 IWbemProviderInitSink* sink) {
    return guarded([&] {
        ClientCall call;
        if (const HRESULT hr = call.begin(context); FAILED(hr))
            return hr;
        if (!services || !sink)
            return WBEM_E_INVALID_PARAMETER;
        // The class objects are fetched into a local and stored only once all three have arrived,
        // so a failed fetch leaves the stored set unchanged.
        Classes fetched;
        const std::pair<const char*, ComPtr<IWbemClassObject>*> wanted[] = {
            {printerInfoClass, &fetched.printerInfo},
            {printerPropertyClass, &fetched.property},
            {printerAttributeClass, &fetched.attribute}};
        // Each slot points into fetched, so GetObject writes straight into the matching member.
        for (const auto& [name, slot] : wanted) {
            const HRESULT hr = services->GetObject(name, 0, context, slot->put(), nullptr);
            if (FAILED(hr))
                return hr;
        }
        {
            // Stored under the mutex because requests on other threads copy these members through
            // classes().
            std::lock_guard lock(mutex_);
            services_ = ComPtr<IWbemServices>::share(services);
            classes_ = std::move(fetched);
        }
        return sink->SetStatus(WBEM_S_INITIALIZED, 0);
    });
}

// Returns a copy so that a request works with one consistent set and does not hold the lock while
// it builds instances.
CVtxLocalPrinterInfoProvider::Classes CVtxLocalPrinterInfoProvider::classes() const {
    std::lock_guard lock(mutex_);
    return classes_;
}

// Collects afresh from dir_ on every call. Only the port of each collected pair is used to build a
// record.
std::vector<std::shared_ptr<CLDLocalPrinterInfo>>
CVtxLocalPrinterInfoProvider::printerRecords() const {
    std::vector<std::shared_ptr<CLDLocalPrinterInfo>> records;
    for (auto& [name, port] : collectPrinters(dir_))
        records.push_back(buildProperties(port));
    return records;
}

// A null class object, as before a successful Initialize, gives WBEM_E_FAILED instead of a call
// through a null pointer.
HRESULT CVtxLocalPrinterInfoProvider::spawn(const ComPtr<IWbemClassObject>& classObject,
                                            ComPtr<IWbemClassObject>& instance) const {
    if (!classObject)
        return WBEM_E_FAILED;
    return classObject->SpawnInstance(instance.put());
}

// Builds a two-level tree: one property object per byName entry, in that map's iteration order,
// and inside each one an attribute object per entry of its attributes.
void CVtxLocalPrinterInfoProvider::fillInstance(const Classes& classes, IWbemClassObject* instance,
                                                const CLDLocalPrinterInfo& printer) const {
    instance->Put("PrinterID", Value(printer.port->printerName()));
    instance->Put("PortName", Value(printer.port->portName()));
    // A place whose object could not be made stays empty; the rest is still published.
    ObjectArray properties(printer.byName.size());
    auto place = properties.begin();
    for (const auto& [name, property] : printer.byName) {
        ComPtr<IWbemClassObject> element;
        if (FAILED(spawn(classes.property, element)))
            break;
        element->Put("PropertyName", Value(property->name));
        element->Put("PropertyFamily", Value(property->family));
        element->Put("PropertyID", Value(property->identifier));
        ObjectArray attributes(property->attributes.size());
        auto slot = attributes.begin();
        for (const auto& [attributeName, attribute] : property->attributes) {
            ComPtr<IWbemClassObject> pair;
            if (FAILED(spawn(classes.attribute, pair)))
                break;
            pair->Put("AttrName", Value(attribute->name));
            pair->Put("AttrValue", Value(attribute->value));
            *slot++ = std::move(pair);
        }
        element->Put("Attributes", Value(std::move(attributes)));
        *place++ = std::move(element);
    }
    instance->Put("Properties", Value(std::move(properties)));
}

// Only printerInfoClass produces instances; any other class name completes at once with success
// and nothing indicated. kept ends as the result of the last Indicate, or as the spawn failure
// that stopped the loop, and it becomes the status that closes the call.
HRESULT CVtxLocalPrinterInfoProvider::CreateInstanceEnumAsync(std::string_view className, long,
                                                              IWbemContext* context,
                                                              IWbemObjectSink* sink) {
    return guarded([&] {
        ClientCall call;
        if (const HRESULT hr = call.begin(context); FAILED(hr))
            return hr;
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        HRESULT kept = WBEM_S_NO_ERROR;
        if (className == printerInfoClass) {
            // Copied once before the loop so that every instance is spawned from the same class
            // objects.
            const auto known = classes();
            for (const auto& printer : printerRecords()) {
                ComPtr<IWbemClassObject> instance;
                if (const HRESULT hr = spawn(known.printerInfo, instance); FAILED(hr)) {
                    kept = hr;
                    break;
                }
                fillInstance(known, instance.get(), *printer);
                IWbemClassObject* objects[] = {instance.get()};
                kept = sink->Indicate(1, objects);
            }
        }
        return sink->SetStatus(WBEM_STATUS_COMPLETE, kept, "", nullptr);
    });
}

// Accepts only paths that parse, that refer to an instance or carry compound keys, and that name
// printerInfoClass in any case. joinedKeyText must then equal a printer name exactly, case
// included. The first match is indicated, and its Indicate result becomes the completion status.
HRESULT CVtxLocalPrinterInfoProvider::GetObjectAsync(std::string_view path, long,
                                                     IWbemContext* context, IWbemObjectSink* sink) {
    return guarded([&] {
        ClientCall call;
        if (const HRESULT hr = call.begin(context); FAILED(hr))
            return hr;
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        const auto parsed = parseObjectPath(path);
        if (!parsed || !(parsed->info() & (ObjectPath::IsInstRef | ObjectPath::IsCompound)) ||
            !equalsIgnoreCase(parsed->className, printerInfoClass))
            return WBEM_E_INVALID_PARAMETER;
        const auto printerName = parsed->joinedKeyText();
        for (const auto& printer : printerRecords()) {
            if (printer->port->printerName() != printerName)
                continue;
            const auto known = classes();
            ComPtr<IWbemClassObject> instance;
            if (const HRESULT hr = spawn(known.printerInfo, instance); FAILED(hr))
                return hr;
            fillInstance(known, instance.get(), *printer);
            IWbemClassObject* objects[] = {instance.get()};
            const HRESULT indicated = sink->Indicate(1, objects);
            return sink->SetStatus(WBEM_STATUS_COMPLETE, indicated, "", nullptr);
        }
        // When no printer has that name, the error is returned as the call's own result.
        return WBEM_E_NOT_FOUND;
    });
}

// Queries are accepted but yield nothing: the sink is completed at once with success.
HRESULT CVtxLocalPrinterInfoProvider::ExecQueryAsync(std::string_view, std::string_view, long,
                                                     IWbemContext* context, IWbemObjectSink* sink) {
    return guarded([&] {
        ClientCall call;
        if (const HRESULT hr = call.begin(context); FAILED(hr))
            return hr;
        if (!sink)
            return WBEM_E_INVALID_PARAMETER;
        return sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_S_NO_ERROR, "", nullptr);
    });
}

// detach hands the reference to the caller, who then owns it.
HRESULT CVtxLocalPrinterInfoProvider::GetClassInfo(ITypeInfo** info) {
    return guarded([&] {
        if (!info)
            return E_POINTER;
        *info = providerTypeInfo().detach();
        return S_OK;
    });
}

// Namespaces, class operations, synchronous calls, notifications and methods are all answered with
// not-supported.
HRESULT CVtxLocalPrinterInfoProvider::OpenNamespace(std::string_view, long, IWbemContext*,
                                                    IWbemServices**, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::CancelAsyncCall(IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::QueryObjectSink(long, IWbemObjectSink**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::GetObject(std::string_view, long, IWbemContext*,
                                                IWbemClassObject**, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::PutClass(IWbemClassObject*, long, IWbemContext*,
                                               IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::PutClassAsync(IWbemClassObject*, long, IWbemContext*,
                                                    IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::DeleteClass(std::string_view, long, IWbemContext*,
                                                  IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::DeleteClassAsync(std::string_view, long, IWbemContext*,
                                                       IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::CreateClassEnum(std::string_view, long, IWbemContext*,
                                                      IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::CreateClassEnumAsync(std::string_view, long, IWbemContext*,
                                                           IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::PutInstance(IWbemClassObject*, long, IWbemContext*,
                                                  IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::PutInstanceAsync(IWbemClassObject*, long, IWbemContext*,
                                                       IWbemObjectSink*) {
    // Asynchronous instance writes and deletes report provider-not-capable rather than
    // not-supported.
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}
HRESULT CVtxLocalPrinterInfoProvider::DeleteInstance(std::string_view, long, IWbemContext*,
                                                     IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::DeleteInstanceAsync(std::string_view, long, IWbemContext*,
                                                          IWbemObjectSink*) {
    return WBEM_E_PROVIDER_NOT_CAPABLE;
}
HRESULT CVtxLocalPrinterInfoProvider::CreateInstanceEnum(std::string_view, long, IWbemContext*,
                                                         IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::ExecQuery(std::string_view, std::string_view, long,
                                                IWbemContext*, IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::ExecNotificationQuery(std::string_view, std::string_view,
                                                            long, IWbemContext*,
                                                            IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::ExecNotificationQueryAsync(std::string_view, std::string_view,
                                                                 long, IWbemContext*,
                                                                 IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::ExecMethod(std::string_view, std::string_view, long,
                                                 IWbemContext*, IWbemClassObject*,
                                                 IWbemClassObject**, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT CVtxLocalPrinterInfoProvider::ExecMethodAsync(std::string_view, std::string_view, long,
                                                      IWbemContext*, IWbemClassObject*,
                                                      IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}

} // namespace nodelens
