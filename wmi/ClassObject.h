#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "wmi/Com.h"

namespace wmi {

class Value;

enum class CimType { String, Boolean, SInt32, UInt32, SInt64, Object, ObjectArray };

// A class or an instance. Property names compare without regard to letter case, as in WMI.
// The system properties "__CLASS", "__GENUS" (1 class, 2 instance) and "__RELPATH" can be read.
class IWbemClassObject : public IUnknown {
public:
    static constexpr Guid iid = makeGuid("{DC12A681-737F-11CF-884D-00AA004B2E24}");

    // WBEM_E_NOT_FOUND for an unknown name; type may be null.
    virtual HRESULT Get(std::string_view name, Value* value, CimType* type) = 0;
    // Instances only; WBEM_E_TYPE_MISMATCH when the value does not fit the declared type.
    virtual HRESULT Put(std::string_view name, const Value& value) = 0;
    // Classes only: a new instance with every property null.
    virtual HRESULT SpawnInstance(IWbemClassObject** instance) = 0;
    // Non-system property names in declaration order.
    virtual HRESULT GetNames(std::vector<std::string>* names) = 0;
    virtual HRESULT GetKeyNames(std::vector<std::string>* names) = 0;

protected:
    ~IWbemClassObject() = default;
};

using ObjectArray = std::vector<ComPtr<IWbemClassObject>>;

// A typed property value. Integers of every width travel as 64-bit; the declared type bounds
// them on Put. Object arrays may hold null places.
class Value {
public:
    Value() = default;
    Value(bool value) : data_(value) {}
    Value(std::int64_t value) : data_(value) {}
    Value(int value) : data_(static_cast<std::int64_t>(value)) {}
    Value(std::string value) : data_(std::move(value)) {}
    Value(const char* value) : data_(std::string(value)) {}
    Value(ComPtr<IWbemClassObject> value) : data_(std::move(value)) {}
    Value(ObjectArray value) : data_(std::move(value)) {}

    bool isNull() const { return std::holds_alternative<std::monostate>(data_); }
    const bool* boolean() const { return std::get_if<bool>(&data_); }
    const std::int64_t* integer() const { return std::get_if<std::int64_t>(&data_); }
    const std::string* string() const { return std::get_if<std::string>(&data_); }
    const ComPtr<IWbemClassObject>* object() const {
        return std::get_if<ComPtr<IWbemClassObject>>(&data_);
    }
    const ObjectArray* objects() const { return std::get_if<ObjectArray>(&data_); }

private:
    std::variant<std::monostate, bool, std::int64_t, std::string, ComPtr<IWbemClassObject>,
                 ObjectArray>
        data_;
};

struct PropertyDefinition {
    std::string name;
    CimType type = CimType::String;
    // For Object and ObjectArray: the class the embedded objects must have; empty for any.
    std::string objectClass;
    bool key = false;
};

struct ClassDefinition {
    std::string name;
    std::vector<PropertyDefinition> properties;
    // Class qualifiers such as "provider"; names compare without regard to case.
    std::vector<std::pair<std::string, std::string>> qualifiers;

    const PropertyDefinition* property(std::string_view propertyName) const;
    const std::string* qualifier(std::string_view qualifierName) const;
};

ComPtr<IWbemClassObject> makeClass(std::shared_ptr<const ClassDefinition> definition);

bool equalsIgnoreCase(std::string_view a, std::string_view b);

} // namespace wmi
