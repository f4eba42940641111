/*
 * Serves class objects built from a list of ClassDefinitions through the IWbemServices interface.
 * Only GetObject does work: it parses the path, finds the class by name ignoring case and returns
 * the stored class object for a class path. Every other method returns WBEM_E_NOT_SUPPORTED
 * without touching its arguments. The stored class objects are made once in the constructor and
 * the same one is handed out on each GetObject call.
 */
#include "wmi/ClassRepository.h"

#include <algorithm>
#include <memory>

#include "wmi/ObjectPath.h"

namespace wmi {

// Each definition is copied into its own shared_ptr, so the repository does not depend on the
// caller's vector after construction; with two equal names, GetObject finds the earlier.
ClassRepository::ClassRepository(const std::vector<ClassDefinition>& classes) {
    for (const auto& definition : classes)
        classes_.emplace_back(definition.name,
                              makeClass(std::make_shared<const ClassDefinition>(definition)));
}

HRESULT ClassRepository::GetObject(std::string_view path, long, IWbemContext*,
                                   IWbemClassObject** object, IWbemCallResult** result) {
    // Output pointers are cleared before any check that can fail, so on error the caller holds
    // null.
    if (!object)
        return WBEM_E_INVALID_PARAMETER;
    *object = nullptr;
    if (result)
        *result = nullptr;
    // Server and namespace parts of the path are parsed but not compared, so \\WS1\root\cimv2:C
    // finds C as well.
    const auto parsed = parseObjectPath(path);
    if (!parsed)
        return WBEM_E_INVALID_OBJECT_PATH;
    const auto found = std::ranges::find_if(classes_, [&](const auto& entry) {
        return equalsIgnoreCase(entry.first, parsed->className);
    });
    // An unknown class is reported before the path kind is looked at, so an instance path of an
    // unknown class gives WBEM_E_INVALID_CLASS.
    if (found == classes_.end())
        return WBEM_E_INVALID_CLASS;
    // Instances live with their providers, not here.
    if (!(parsed->info() & ObjectPath::IsClassRef))
        return WBEM_E_NOT_FOUND;
    *object = ComPtr<IWbemClassObject>(found->second).detach();
    return WBEM_S_NO_ERROR;
}

// No other namespace can be reached through this object.
HRESULT ClassRepository::OpenNamespace(std::string_view, long, IWbemContext*, IWbemServices**,
                                       IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::CancelAsyncCall(IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::QueryObjectSink(long, IWbemObjectSink**) {
    return WBEM_E_NOT_SUPPORTED;
}
// Asynchronous retrieval is refused too, so callers must use GetObject.
HRESULT ClassRepository::GetObjectAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
// The class set is fixed at construction: classes cannot be put, deleted or enumerated.
HRESULT ClassRepository::PutClass(IWbemClassObject*, long, IWbemContext*, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::PutClassAsync(IWbemClassObject*, long, IWbemContext*, IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::DeleteClass(std::string_view, long, IWbemContext*, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::DeleteClassAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::CreateClassEnum(std::string_view, long, IWbemContext*,
                                         IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::CreateClassEnumAsync(std::string_view, long, IWbemContext*,
                                              IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
// Instance calls are refused, as instances are not held here.
HRESULT ClassRepository::PutInstance(IWbemClassObject*, long, IWbemContext*, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::PutInstanceAsync(IWbemClassObject*, long, IWbemContext*,
                                          IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::DeleteInstance(std::string_view, long, IWbemContext*, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::DeleteInstanceAsync(std::string_view, long, IWbemContext*,
                                             IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::CreateInstanceEnum(std::string_view, long, IWbemContext*,
                                            IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::CreateInstanceEnumAsync(std::string_view, long, IWbemContext*,
                                                 IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
// Queries, notification queries and method calls are not served.
HRESULT ClassRepository::ExecQuery(std::string_view, std::string_view, long, IWbemContext*,
                                   IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::ExecQueryAsync(std::string_view, std::string_view, long, IWbemContext*,
                                        IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::ExecNotificationQuery(std::string_view, std::string_view, long,
                                               IWbemContext*, IEnumWbemClassObject**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::ExecNotificationQueryAsync(std::string_view, std::string_view, long,
                                                    IWbemContext*, IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::ExecMethod(std::string_view, std::string_view, long, IWbemContext*,
                                    IWbemClassObject*, IWbemClassObject**, IWbemCallResult**) {
    return WBEM_E_NOT_SUPPORTED;
}
HRESULT ClassRepository::ExecMethodAsync(std::string_view, std::string_view, long, IWbemContext*,
                                         IWbemClassObject*, IWbemObjectSink*) {
    return WBEM_E_NOT_SUPPORTED;
}

} // namespace wmi
