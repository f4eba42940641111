/*
 * Tests the wmi class repository, class objects, COM helpers and sinks. The ClassObjects fixture
 * parses one definition text holding two classes and builds a ClassRepository from it. classObject
 * fetches a class through GetObject, and spawn creates an instance from it. The tests use these to
 * check property typing, keys, system properties and error codes. The remaining tests check the
 * parser's error messages, reference counting through make and ComPtr, GUID parsing and ObjectSink
 * completion.
 */
#include <gtest/gtest.h>

#include "wmi/ClassDefinitionFile.h"
#include "wmi/ClassRepository.h"
#include "wmi/Sinks.h"

using namespace wmi;

namespace {

constexpr const char* definitions = R"(
#pragma namespace("\\\\.\\root\\cimv2")
/* Items and their
   parts. */
class Part {
    string Name;      // a comment
    sint32 Count;
    uint32 Size;
    boolean Spare;
};

[dynamic, provider("Maker")]
class Item {
    [key] string Id;
    sint64 Serial;
    [EmbeddedInstance("Part")] object Main;
    [EmbeddedInstance("Part")] object Parts[];
};
)";

class ClassObjects : public testing::Test {
protected:
    void SetUp() override {
        std::string error;
        auto file = parseClassDefinitions(definitions, &error);
        // A failed parse stops SetUp, and the error text is printed with the failure.
        ASSERT_TRUE(file) << error;
        nameSpace = file->nameSpace;
        repository = make<ClassRepository>(file->classes);
    }

    ComPtr<IWbemClassObject> classObject(const char* name) {
        ComPtr<IWbemClassObject> object;
        EXPECT_EQ(repository->GetObject(name, 0, nullptr, object.put(), nullptr), S_OK);
        return object;
    }
    ComPtr<IWbemClassObject> spawn(const char* name) {
        ComPtr<IWbemClassObject> instance;
        EXPECT_EQ(classObject(name)->SpawnInstance(instance.put()), S_OK);
        return instance;
    }

    std::string nameSpace;
    ComPtr<ClassRepository> repository;
};

TEST_F(ClassObjects, DefinitionFileGivesClassesKeysAndQualifiers) {
    EXPECT_EQ(nameSpace, "\\\\.\\root\\cimv2");
    std::vector<std::string> names;
    // "item" finds Item, so class lookup ignores case; names come back in declaration order, and
    // only the [key] property is a key name.
    auto item = classObject("item");
    ASSERT_EQ(item->GetNames(&names), S_OK);
    EXPECT_EQ(names, (std::vector<std::string>{"Id", "Serial", "Main", "Parts"}));
    ASSERT_EQ(item->GetKeyNames(&names), S_OK);
    EXPECT_EQ(names, std::vector<std::string>{"Id"});
    Value genus;
    ASSERT_EQ(item->Get("__GENUS", &genus, nullptr), S_OK);
    // A class object is expected to report __GENUS 1 and to reject Put.
    EXPECT_EQ(*genus.integer(), 1);
    EXPECT_EQ(item->Put("Id", Value("x")), WBEM_E_INVALID_OPERATION);
}

TEST_F(ClassObjects, InstancesAreTypeChecked) {
    auto part = spawn("Part");
    auto item = spawn("Item");
    struct Case {
        ComPtr<IWbemClassObject> target;
        const char* property;
        Value value;
        HRESULT expected;
    };
    // Checks range limits: sint32 Count takes -2147483648 but not 2147483648, and uint32 Size
    // takes 4294967295 but not -1. Property names ignore case. Embedded objects must be Part
    // instances, an object array may hold null but not an Item, and a single object cannot go into
    // an array property. An empty Value sets a property to null.
    const Case cases[] = {
        {part, "name", Value("toner"), S_OK},
        {part, "Name", Value(1), WBEM_E_TYPE_MISMATCH},
        {part, "Count", Value(-2147483647 - 1), S_OK},
        {part, "Count", Value(std::int64_t{2147483648}), WBEM_E_TYPE_MISMATCH},
        {part, "Size", Value(std::int64_t{4294967295}), S_OK},
        {part, "Size", Value(-1), WBEM_E_TYPE_MISMATCH},
        {part, "Spare", Value(true), S_OK},
        {part, "Spare", Value("true"), WBEM_E_TYPE_MISMATCH},
        {part, "Missing", Value("x"), WBEM_E_NOT_FOUND},
        {item, "Serial", Value(std::int64_t{1} << 40), S_OK},
        {item, "Main", Value(part), S_OK},
        {item, "Main", Value(spawn("Item")), WBEM_E_TYPE_MISMATCH},
        {item, "Parts", Value(ObjectArray{part, nullptr}), S_OK},
        {item, "Parts", Value(ObjectArray{part, item}), WBEM_E_TYPE_MISMATCH},
        {item, "Parts", Value(part), WBEM_E_TYPE_MISMATCH},
        {item, "Id", Value(), S_OK},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.target->Put(c.property, c.value), c.expected) << c.property;

    Value value;
    CimType type{};
    // "COUNT" reads Count back, so Get also ignores case, and type reports the declared CIM type.
    ASSERT_EQ(part->Get("COUNT", &value, &type), S_OK);
    EXPECT_EQ(type, CimType::SInt32);
    EXPECT_EQ(*value.integer(), -2147483647 - 1);
    ASSERT_EQ(item->Get("Parts", &value, &type), S_OK);
    EXPECT_EQ(type, CimType::ObjectArray);
    ASSERT_EQ(value.objects()->size(), 2u);
    EXPECT_EQ(value.objects()->at(0), part);
    EXPECT_FALSE(value.objects()->at(1));
    ComPtr<IWbemClassObject> fromInstance;
    // Only class objects spawn instances; spawning from an instance is an invalid operation.
    EXPECT_EQ(part->SpawnInstance(fromInstance.put()), WBEM_E_INVALID_OPERATION);
}

TEST_F(ClassObjects, InstancesAreIndependentAndNameTheirPath) {
    auto first = spawn("Item");
    auto second = spawn("Item");
    ASSERT_EQ(first->Put("Id", Value(R"(Office "A")")), S_OK);
    Value value;
    // Setting Id on first leaves second's Id null, so instances do not share values.
    ASSERT_EQ(second->Get("Id", &value, nullptr), S_OK);
    EXPECT_TRUE(value.isNull());
    ASSERT_EQ(first->Get("__RELPATH", &value, nullptr), S_OK);
    // The relative path is Class.Key="value" with inner quotes backslash-escaped; an instance
    // whose key is null has a null path.
    EXPECT_EQ(*value.string(), R"(Item.Id="Office \"A\"")");
    ASSERT_EQ(second->Get("__RELPATH", &value, nullptr), S_OK);
    EXPECT_TRUE(value.isNull());
    ASSERT_EQ(first->Get("__CLASS", &value, nullptr), S_OK);
    EXPECT_EQ(*value.string(), "Item");
}

TEST_F(ClassObjects, RepositoryServesClassesOnly) {
    ComPtr<IWbemClassObject> object;
    // An unknown class gives INVALID_CLASS, a well-formed instance path gives NOT_FOUND because
    // only classes are stored, a malformed path gives INVALID_OBJECT_PATH, and queries are not
    // supported.
    EXPECT_EQ(repository->GetObject("Nothing", 0, nullptr, object.put(), nullptr),
              WBEM_E_INVALID_CLASS);
    EXPECT_EQ(repository->GetObject(R"(Item.Id="x")", 0, nullptr, object.put(), nullptr),
              WBEM_E_NOT_FOUND);
    EXPECT_EQ(repository->GetObject("Item.", 0, nullptr, object.put(), nullptr),
              WBEM_E_INVALID_OBJECT_PATH);
    EXPECT_EQ(repository->ExecQueryAsync("WQL", "select", 0, nullptr, nullptr),
              WBEM_E_NOT_SUPPORTED);
}

TEST(ClassDefinitionFile, ReportsErrorsWithTheirLine) {
    const std::pair<const char*, const char*> cases[] = {
        {"class A {\n  strin X;\n};", "line 2: unknown type strin"},
        {"class A {\n  string X[];\n};", "line 2: only object arrays are supported"},
        {"class A : B {};", "line 1: superclasses are not supported"},
        {"class A {\n string X;\n string x;\n};", "line 4: property x declared twice"},
        {"class A {};\nclass a {};", "line 2: class a defined twice"},
        {"class A {\n string X\n};", "line 3: expected ';'"},
        {"class A { string X; };\n/* open", "line 2: unterminated comment"},
        {"[provider(\"x)] class A {};", "line 1: unterminated string"},
        {"class A {", "line 1: unterminated class A"},
    };
    for (const auto& [text, message] : cases) {
        std::string error;
        EXPECT_FALSE(parseClassDefinitions(text, &error)) << text;
        EXPECT_EQ(error, message) << text;
    }
}

// Counts live objects, to see that references are released exactly.
class Probe final : public Implements<IWbemObjectSink> {
public:
    explicit Probe(int& live) : live_(live) { ++live_; }
    ~Probe() override { --live_; }
    HRESULT Indicate(long, IWbemClassObject**) override { return S_OK; }
    HRESULT SetStatus(long, HRESULT, std::string_view, IWbemClassObject*) override { return S_OK; }

private:
    // A reference into the test's counter, so the count outlives the Probe.
    int& live_;
};

TEST(Com, ReferencesAndInterfaces) {
    int live = 0;
    {
        auto probe = make<Probe>(live);
        ComPtr<IWbemObjectSink> sink = probe;
        auto unknown = sink.as<IUnknown>();
        EXPECT_TRUE(unknown);
        EXPECT_FALSE(sink.as<IWbemServices>());
        // The output is preset to non-null so the test can see that a failed QueryInterface clears
        // it.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(probe->QueryInterface(IWbemClassObject::iid, &object), E_NOINTERFACE);
        EXPECT_EQ(object, nullptr);
        // Several ComPtrs point at one Probe; leaving the scope must release each reference and
        // destroy it exactly once.
        EXPECT_EQ(live, 1);
    }
    EXPECT_EQ(live, 0);
}

TEST(Com, GuidTextRoundTrips) {
    constexpr auto id = makeGuid("{62A1404D-D115-475C-B470-EDE53FA40146}");
    EXPECT_EQ(id.toString(), "{62A1404D-D115-475C-B470-EDE53FA40146}");
    EXPECT_EQ(Guid::parse("{62a1404d-d115-475c-b470-ede53fa40146}"), id);
    // Rejected forms: missing braces, a short last group, '+' in place of '-', and a non-hex
    // digit.
    for (const char* bad :
         {"62A1404D-D115-475C-B470-EDE53FA40146", "{62A1404D-D115-475C-B470-EDE53FA4014}",
          "{62A1404D+D115-475C-B470-EDE53FA40146}", "{62A1404D-D115-475C-B470-EDE53FA4014G}"})
        EXPECT_FALSE(Guid::parse(bad)) << bad;
}

TEST(Sinks, CollectAndComplete) {
    auto sink = make<ObjectSink>();
    EXPECT_FALSE(sink->completion());
    // Indicate with a null object array is rejected.
    EXPECT_EQ(sink->Indicate(1, nullptr), WBEM_E_INVALID_PARAMETER);
    // A progress status does not complete the sink.
    EXPECT_EQ(sink->SetStatus(WBEM_STATUS_PROGRESS, S_OK, "", nullptr), S_OK);
    EXPECT_FALSE(sink->completion());
    EXPECT_EQ(sink->SetStatus(WBEM_STATUS_COMPLETE, WBEM_E_NOT_FOUND, "", nullptr), S_OK);
    // Completion has already happened, so a zero wait returns at once with the HRESULT passed to
    // SetStatus.
    EXPECT_EQ(sink->waitForCompletion(std::chrono::milliseconds(0)), WBEM_E_NOT_FOUND);
    EXPECT_EQ(sink->completionCount(), 1);
}

} // namespace
