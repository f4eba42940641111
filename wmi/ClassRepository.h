/*
 * Declares an IWbemServices namespace built from a list of class definitions. It gets reference
 * counting and QueryInterface for IUnknown and IWbemServices from Implements<IWbemServices>, so it
 * is created with make<ClassRepository>, which adopts the initial count of 1. Every IWbemServices
 * slot is overridden in the interface's order, and the class is final, so no subclass can change
 * these answers.
 */
#pragma once

#include <vector>

#include "wmi/ClassDefinitionFile.h"
#include "wmi/Provider.h"

namespace wmi {

// A namespace that knows class definitions and nothing else: GetObject answers class paths, every
// other operation is not supported. Hosts give it to providers at initialisation.
class ClassRepository final : public Implements<IWbemServices> {
public:
    // Builds the stored classes from the given definitions. The class is reference counted, so a
    // host keeps it alive with a ComPtr rather than owning it by value.
    explicit ClassRepository(const std::vector<ClassDefinition>& classes);

    // The parameters left unnamed in these declarations keep the exact IWbemServices slot
    // signatures.
    HRESULT OpenNamespace(std::string_view, long, IWbemContext*, IWbemServices**,
                          IWbemCallResult**) override;
    HRESULT CancelAsyncCall(IWbemObjectSink*) override;
    HRESULT QueryObjectSink(long, IWbemObjectSink**) override;
    // The only declaration that names its parameters. path is object path text, and the class
    // object is returned through the object out slot, which ComPtr::put can supply.
    HRESULT GetObject(std::string_view path, long flags, IWbemContext* context,
                      IWbemClassObject** object, IWbemCallResult** result) override;
    HRESULT GetObjectAsync(std::string_view, long, IWbemContext*, IWbemObjectSink*) override;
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
    HRESULT CreateInstanceEnumAsync(std::string_view, long, IWbemContext*,
                                    IWbemObjectSink*) override;
    HRESULT ExecQuery(std::string_view, std::string_view, long, IWbemContext*,
                      IEnumWbemClassObject**) override;
    HRESULT ExecQueryAsync(std::string_view, std::string_view, long, IWbemContext*,
                           IWbemObjectSink*) override;
    HRESULT ExecNotificationQuery(std::string_view, std::string_view, long, IWbemContext*,
                                  IEnumWbemClassObject**) override;
    HRESULT ExecNotificationQueryAsync(std::string_view, std::string_view, long, IWbemContext*,
                                       IWbemObjectSink*) override;
    HRESULT ExecMethod(std::string_view, std::string_view, long, IWbemContext*, IWbemClassObject*,
                       IWbemClassObject**, IWbemCallResult**) override;
    HRESULT ExecMethodAsync(std::string_view, std::string_view, long, IWbemContext*,
                            IWbemClassObject*, IWbemObjectSink*) override;

private:
    // Each entry pairs a class name with a class object held by ComPtr, so the repository owns one
    // reference to each object for its whole lifetime.
    std::vector<std::pair<std::string, ComPtr<IWbemClassObject>>> classes_;
};

} // namespace wmi
