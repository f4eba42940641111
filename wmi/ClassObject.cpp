/*
 * Implements IWbemClassObject in memory over a shared ClassDefinition. makeClass yields a class
 * object; its SpawnInstance makes instances that share the same definition and keep one Value per
 * property, in the same order as the definition's properties. Put checks each value against the
 * declared type with fits before storing it, and Get answers the system properties __CLASS,
 * __GENUS and __RELPATH itself, building __RELPATH from the key values through ObjectPath.
 */
#include "wmi/ClassObject.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>

#include "wmi/ObjectPath.h"

namespace wmi {

// ranges::equal returns false for different lengths; each byte is lower-cased as unsigned char,
// since tolower on a negative char is undefined.
bool equalsIgnoreCase(std::string_view a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
        return std::tolower(static_cast<unsigned char>(x)) ==
               std::tolower(static_cast<unsigned char>(y));
    });
}

// Returns the first case-insensitive match, as a pointer into properties, or null.
const PropertyDefinition* ClassDefinition::property(std::string_view propertyName) const {
    const auto found = std::ranges::find_if(
        properties, [&](const auto& p) { return equalsIgnoreCase(p.name, propertyName); });
    return found == properties.end() ? nullptr : &*found;
}

const std::string* ClassDefinition::qualifier(std::string_view qualifierName) const {
    const auto found = std::ranges::find_if(
        qualifiers, [&](const auto& q) { return equalsIgnoreCase(q.first, qualifierName); });
    return found == qualifiers.end() ? nullptr : &found->second;
}

namespace {

// Only the 32-bit types are bounded: UInt32 takes 0 to 4294967295, so -1 fails, and SInt32 stops
// at 2147483647; SInt64 takes any value a Value can hold.
bool inRange(std::int64_t value, CimType type) {
    switch (type) {
    case CimType::SInt32:
        return value >= std::numeric_limits<std::int32_t>::min() &&
               value <= std::numeric_limits<std::int32_t>::max();
    case CimType::UInt32:
        return value >= 0 && value <= std::numeric_limits<std::uint32_t>::max();
    default:
        return true;
    }
}

// An empty required class accepts any object; otherwise the object's __CLASS must be a string
// equal to it ignoring case.
bool objectOfClass(IWbemClassObject* object, const std::string& requiredClass) {
    if (requiredClass.empty())
        return true;
    Value className;
    return SUCCEEDED(object->Get("__CLASS", &className, nullptr)) && className.string() &&
           equalsIgnoreCase(*className.string(), requiredClass);
}

// Null fits every type. A single object must be non-null, while an object array may hold null
// places; for example, Put of integer 3 into a String property fails while Value() succeeds.
bool fits(const Value& value, const PropertyDefinition& property) {
    if (value.isNull())
        return true;
    switch (property.type) {
    case CimType::String:
        return value.string() != nullptr;
    case CimType::Boolean:
        return value.boolean() != nullptr;
    case CimType::SInt32:
    case CimType::UInt32:
    case CimType::SInt64:
        return value.integer() && inRange(*value.integer(), property.type);
    case CimType::Object:
        return value.object() && *value.object() &&
               objectOfClass(value.object()->get(), property.objectClass);
    case CimType::ObjectArray:
        return value.objects() && std::ranges::all_of(*value.objects(), [&](const auto& element) {
                   return !element || objectOfClass(element.get(), property.objectClass);
               });
    }
    return false;
}

class ClassObject final : public Implements<IWbemClassObject> {
public:
    // An instance holds values; the class object only describes them.
    ClassObject(std::shared_ptr<const ClassDefinition> definition, bool instance)
        : definition_(std::move(definition)), instance_(instance) {
        // A class object keeps no values, so its Get gives null for every declared property.
        if (instance_)
            values_.resize(definition_->properties.size());
    }

    HRESULT Get(std::string_view name, Value* value, CimType* type) override {
        // System names are checked before declared ones, so they take precedence over a property
        // of the same name.
        if (equalsIgnoreCase(name, "__CLASS"))
            return system(Value(definition_->name), value, type);
        if (equalsIgnoreCase(name, "__GENUS"))
            return system(Value(instance_ ? 2 : 1), value, type, CimType::SInt32);
        if (equalsIgnoreCase(name, "__RELPATH"))
            return system(relativePath(), value, type);
        const auto index = indexOf(name);
        if (!index)
            return WBEM_E_NOT_FOUND;
        if (type)
            *type = definition_->properties[*index].type;
        // The type is reported even when the value is null.
        if (value)
            *value = instance_ ? values_[*index] : Value();
        return WBEM_S_NO_ERROR;
    }

    HRESULT Put(std::string_view name, const Value& value) override {
        if (!instance_)
            return WBEM_E_INVALID_OPERATION;
        const auto index = indexOf(name);
        if (!index)
            return WBEM_E_NOT_FOUND;
        if (!fits(value, definition_->properties[*index]))
            return WBEM_E_TYPE_MISMATCH;
        values_[*index] = value;
        return WBEM_S_NO_ERROR;
    }

    // Once the pointer is known valid, *instance is set to null first so the caller sees null on
    // any later failure; the new instance shares definition_.
    HRESULT SpawnInstance(IWbemClassObject** instance) override {
        if (!instance)
            return WBEM_E_INVALID_PARAMETER;
        *instance = nullptr;
        if (instance_)
            return WBEM_E_INVALID_OPERATION;
        *instance = make<ClassObject>(definition_, true).detach();
        return WBEM_S_NO_ERROR;
    }

    HRESULT GetNames(std::vector<std::string>* names) override {
        return collectNames(names, false);
    }
    HRESULT GetKeyNames(std::vector<std::string>* names) override {
        return collectNames(names, true);
    }

private:
    static HRESULT system(const Value& systemValue, Value* value, CimType* type,
                          CimType systemType = CimType::String) {
        if (value)
            *value = systemValue;
        if (type)
            *type = systemType;
        return WBEM_S_NO_ERROR;
    }

    // The pointer difference is the index into properties, and so into values_, which was sized to
    // match.
    std::optional<std::size_t> indexOf(std::string_view name) const {
        const auto* property = definition_->property(name);
        if (!property)
            return std::nullopt;
        return static_cast<std::size_t>(property - definition_->properties.data());
    }

    HRESULT collectNames(std::vector<std::string>* names, bool keysOnly) const {
        if (!names)
            return WBEM_E_INVALID_PARAMETER;
        names->clear();
        for (const auto& property : definition_->properties)
            if (!keysOnly || property.key)
                names->push_back(property.name);
        return WBEM_S_NO_ERROR;
    }

    // Null when a key is missing, as WMI has no path for such an instance.
    Value relativePath() const {
        // A class's path is just its name.
        if (!instance_)
            return Value(definition_->name);
        ObjectPath path;
        path.className = definition_->name;
        for (std::size_t i = 0; i < definition_->properties.size(); ++i) {
            const auto& property = definition_->properties[i];
            if (!property.key)
                continue;
            // Only string and integer keys can be written; a key holding null, a boolean or an
            // object gives a null path.
            if (const auto* text = values_[i].string())
                path.keys.push_back({property.name, *text});
            else if (const auto* number = values_[i].integer())
                path.keys.push_back({property.name, *number});
            else
                return Value();
        }
        // A keyless class gives the singleton form C=@.
        if (path.keys.empty())
            path.singleton = true;
        return Value(path.relativePath());
    }

    // Shared with the class object and every instance spawned from it; never changed after
    // construction.
    const std::shared_ptr<const ClassDefinition> definition_;
    const bool instance_;
    // Written only by the one thread that fills an instance before handing it on.
    std::vector<Value> values_;
};

} // namespace

// A class object: Put is refused and SpawnInstance is the way to get instances.
ComPtr<IWbemClassObject> makeClass(std::shared_ptr<const ClassDefinition> definition) {
    return make<ClassObject>(std::move(definition), false);
}

} // namespace wmi
