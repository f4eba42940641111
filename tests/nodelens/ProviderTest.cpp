/*
 * Loads the built provider module the way a host does and drives it through its exported entry
 * points, its class factory and its services interface. The Provider fixture writes five printers
 * over four simulated devices and loads the class definitions into a repository. initialised()
 * then runs Initialize at impersonate level before handing back the services interface. Every call
 * carries a CallContext wrapping a ClientSecurity, which reports a chosen impersonation level and
 * counts impersonations. This lets tests check both the published printer objects and how the
 * provider treats its caller. The last tests cover object counting for unloading and the exact
 * keys registration writes to and removes from the registry file.
 */
#include <gtest/gtest.h>

#include <dlfcn.h>
#include <thread>

#include "TestFiles.h"
#include "wmi/ClassDefinitionFile.h"
#include "wmi/ClassRepository.h"
#include "wmi/Registry.h"
#include "wmi/Sinks.h"

using namespace wmi;

namespace {

// Class id under which the module's factory is requested; other ids are refused, as the module
// test shows.
constexpr Guid providerClassId = makeGuid("{62A1404D-D115-475C-B470-EDE53FA40146}");

// The real module, copied with the simulated vendor library into a directory of its own and
// loaded as a host loads it.
class LoadedModule {
public:
    // Both libraries go into one directory so the module finds the simulated vendor library beside
    // itself. RTLD_NOW resolves every symbol at load, so a missing dependency fails here with
    // dlerror's text rather than at a later call. RTLD_LOCAL keeps the module's symbols from
    // resolving references in libraries loaded later.
    explicit LoadedModule(const std::filesystem::path& dir) {
        std::filesystem::copy_file(NODELENS_LIBRARY, dir / "libNodeLens.so");
        std::filesystem::copy_file(USBGATE_LIBRARY, dir / "libUsbGate.so");
        handle_ = ::dlopen((dir / "libNodeLens.so").c_str(), RTLD_NOW | RTLD_LOCAL);
        if (!handle_)
            throw std::runtime_error(::dlerror());
        // A missing export throws with its name, so all five entry points are checked before a
        // test starts.
        main = symbol<int (*)(void*, unsigned long, void*)>("DllMain");
        getClassObject = symbol<HRESULT (*)(const Guid&, const Guid&, void**)>("DllGetClassObject");
        canUnloadNow = symbol<HRESULT (*)()>("DllCanUnloadNow");
        registerServer = symbol<HRESULT (*)()>("DllRegisterServer");
        unregisterServer = symbol<HRESULT (*)()>("DllUnregisterServer");
    }
    // Copying is deleted because every copy would dlclose the same handle.
    ~LoadedModule() { ::dlclose(handle_); }
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    // EXPECT_EQ records a failure without returning, so a refused request still yields a ComPtr,
    // wrapping whatever object holds, null if the call left it unset.
    ComPtr<IClassFactory> factory() {
        void* object = nullptr;
        EXPECT_EQ(getClassObject(providerClassId, IClassFactory::iid, &object), S_OK);
        return ComPtr<IClassFactory>::adopt(static_cast<IClassFactory*>(object));
    }
    template <class I> ComPtr<I> create() {
        void* object = nullptr;
        EXPECT_EQ(factory()->CreateInstance(nullptr, I::iid, &object), S_OK);
        return ComPtr<I>::adopt(static_cast<I*>(object));
    }

    int (*main)(void*, unsigned long, void*) = nullptr;
    HRESULT (*getClassObject)(const Guid&, const Guid&, void**) = nullptr;
    HRESULT (*canUnloadNow)() = nullptr;
    HRESULT (*registerServer)() = nullptr;
    HRESULT (*unregisterServer)() = nullptr;

private:
    template <class F> F symbol(const char* name) {
        auto* found = ::dlsym(handle_, name);
        if (!found)
            throw std::runtime_error(name);
        return reinterpret_cast<F>(found);
    }
    void* handle_ = nullptr;
};

// The client side of a call, with the impersonation level its token carries.
class ClientSecurity final : public Implements<IServerSecurity> {
public:
    // queryResult and impersonateResult let a test make reading the level, or impersonating, fail
    // with a chosen code.
    explicit ClientSecurity(std::uint32_t level, HRESULT queryResult = S_OK,
                            HRESULT impersonateResult = S_OK)
        : level_(level), queryResult_(queryResult), impersonateResult_(impersonateResult) {}

    // A failing impersonation changes no state, so impersonations counts only successful calls and
    // IsImpersonating stays false.
    HRESULT ImpersonateClient() override {
        if (FAILED(impersonateResult_))
            return impersonateResult_;
        impersonating_ = true;
        ++impersonations;
        return S_OK;
    }
    HRESULT RevertToSelf() override {
        impersonating_ = false;
        return S_OK;
    }
    bool IsImpersonating() override { return impersonating_; }
    // The level is written even when queryResult is a failure code.
    HRESULT QueryImpersonationLevel(std::uint32_t* level) override {
        *level = level_;
        return queryResult_;
    }

    // Read by tests to see how many times a served call impersonated.
    int impersonations = 0;

private:
    std::uint32_t level_;
    HRESULT queryResult_;
    HRESULT impersonateResult_;
    bool impersonating_ = false;
};

// Context for a call from a client at the given level, with both security results left at S_OK.
ComPtr<IWbemContext> callAt(std::uint32_t level) {
    return make<CallContext>(make<ClientSecurity>(level));
}

// Device section for a model whose status file is status.xml; extra adds settings to the same
// section.
std::string deviceStatus(const char* model, const char* status, const char* extra = "") {
    return std::string("[device]\nmodel = ") + model + "\nstatus = " + status +
           "\nstatus-file = status.xml\n" + extra;
}

class Provider : public testing::Test {
protected:
    // dir is declared first, so it exists when the settings and the module are built from its
    // path. module comes after both settings, so it loads with them already in place.
    Provider()
        : registrySetting_("SCOUT_REGISTRY", (dir.path() / "registry.reg").string()),
          workstationSetting_("SCOUT_WORKSTATION", (dir.path() / "workstation.ini").string()),
          module(dir.path()) {
        std::string error;
        // Failing to load the class definitions throws, so no test runs against an empty
        // repository.
        const auto definitions = loadClassDefinitions(CLASS_DEFINITIONS, &error);
        if (!definitions)
            throw std::runtime_error(error);
        classes = make<ClassRepository>(definitions->classes);
        dir.write("LDSupportedModels.xml",
                  "<Models><Model><Name>D None</Name><Mdl>M-None</Mdl></Model>"
                  "<Model><Name>D KC</Name><Mdl>M-KC</Mdl></Model>"
                  "<Model><Name>D All</Name><Mdl>M-All</Mdl></Model>"
                  "<Model><Name>D Silent</Name><Mdl>M-Silent</Mdl></Model></Models>");
        // The toner attributes are empty, and the single E entry supplies the tooltip Ready. Every
        // published status below reads PRTSTATUSIDLE with that tooltip, except the silent device.
        dir.write("status.xml", statusFile(R"(TonerK="" TonerC="" TonerM="" TonerY="")",
                                           R"(<E STRING="Ready"><Status>[01][01]</Status>)"
                                           R"(<Mask>[00][FF]</Mask></E>)"));
        // Five printers over four models. Lpt's LPT1: port is never published, and M-Silent's
        // device never gives a handle.
        dir.write("workstation.ini",
                  "[printer]\nname = None\nport = USB001\ndriver = D None\n"
                  "[printer]\nname = KC\nport = USB002\ndriver = D KC\n"
                  "[printer]\nname = All\nport = USB003\ndriver = D All\n"
                  "[printer]\nname = Silent\nport = USB004\ndriver = D Silent\n"
                  "[printer]\nname = Lpt\nport = LPT1:\ndriver = D All\n" +
                      deviceStatus("M-None", "01 01 03 00 ff ff ff ff") +
                      deviceStatus("M-KC", "01 01 03 00 28 1e ff ff") +
                      deviceStatus("M-All", "01 01 03 00 0a 14 1e 28") +
                      deviceStatus("M-Silent", "01 01 03 00 0a 14 1e 28", "handle = never\n"));
    }

    // Initializes at impersonate level and expects the init sink to report WBEM_S_INITIALIZED
    // before the services interface is taken from the same object.
    ComPtr<IWbemServices> initialised() {
        auto provider = module.create<IWbemProviderInit>();
        auto sink = make<InitSink>();
        EXPECT_EQ(provider->Initialize("", 0, "root\\cimv2", "", classes.get(),
                                       callAt(ImpLevelImpersonate).get(), sink.get()),
                  S_OK);
        EXPECT_EQ(sink->status(), WBEM_S_INITIALIZED);
        return provider.as<IWbemServices>();
    }

    TempDir dir;

private:
    ScopedSetting registrySetting_;
    ScopedSetting workstationSetting_;

protected:
    LoadedModule module;
    ComPtr<ClassRepository> classes;
};

// Returns "<null>" when the value holds no string, so an absent value stays distinct from an empty
// one.
std::string text(IWbemClassObject* object, const char* property) {
    Value value;
    EXPECT_EQ(object->Get(property, &value, nullptr), S_OK);
    return value.string() ? *value.string() : "<null>";
}

// Returns an empty array when the property holds no objects, so describe() simply skips it.
ObjectArray objects(IWbemClassObject* object, const char* property) {
    Value value;
    EXPECT_EQ(object->Get(property, &value, nullptr), S_OK);
    return value.objects() ? *value.objects() : ObjectArray{};
}

// "ID Family/Name: attr=value, ..." per property, in published order.
std::vector<std::string> describe(IWbemClassObject* printer) {
    std::vector<std::string> lines;
    for (const auto& property : objects(printer, "Properties")) {
        std::string line = text(property.get(), "PropertyID") + " " +
                           text(property.get(), "PropertyFamily") + "/" +
                           text(property.get(), "PropertyName") + ":";
        for (const auto& attribute : objects(property.get(), "Attributes"))
            line +=
                " " + text(attribute.get(), "AttrName") + "=" + text(attribute.get(), "AttrValue");
        lines.push_back(line);
    }
    return lines;
}

// Four printers come back in name order, with Lpt left out and exactly one completion. Marker
// levels are the status bytes in decimal: M-KC's 28 and 1e give Black 40 and Color 30. M-All's 0a
// 14 1e 28 give Black 10, Cyan 20, Magenta 30 and Yellow 40, published in the order Black,
// Magenta, Cyan, Yellow. M-None's ff bytes give no markers. Property IDs count from 0, with the
// status property last.
TEST_F(Provider, EnumeratesPrintersWithTheirPropertySets) {
    auto services = initialised();
    auto sink = make<ObjectSink>();
    EXPECT_EQ(services->CreateInstanceEnumAsync("VTX_PrinterInfo", 0,
                                                callAt(ImpLevelImpersonate).get(), sink.get()),
              S_OK);
    EXPECT_EQ(sink->completion(), S_OK);
    EXPECT_EQ(sink->completionCount(), 1);
    const auto printers = sink->objects();
    ASSERT_EQ(printers.size(), 4u);

    struct Expected {
        const char* name;
        const char* port;
        std::vector<std::string> properties;
    };
    const Expected expected[] = {
        {"All",
         "USB003",
         {"0 Supply/Marker: MarkerLevel=10 MarkerName=Black",
          "1 Supply/Marker: MarkerLevel=30 MarkerName=Magenta",
          "2 Supply/Marker: MarkerLevel=20 MarkerName=Cyan",
          "3 Supply/Marker: MarkerLevel=40 MarkerName=Yellow",
          "4 Status/PrinterStatus: Status=PRTSTATUSIDLE Tooltip=Ready"}},
        {"KC",
         "USB002",
         {"0 Supply/Marker: MarkerLevel=40 MarkerName=Black",
          "1 Supply/Marker: MarkerLevel=30 MarkerName=Color",
          "2 Status/PrinterStatus: Status=PRTSTATUSIDLE Tooltip=Ready"}},
        {"None", "USB001", {"0 Status/PrinterStatus: Status=PRTSTATUSIDLE Tooltip=Ready"}},
        {"Silent", "USB004", {"0 Status/PrinterStatus: Status=PRTSTATUSDISCONNECTED Tooltip="}},
    };
    for (std::size_t i = 0; i < printers.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_EQ(text(printers[i].get(), "PrinterID"), expected[i].name);
        EXPECT_EQ(text(printers[i].get(), "PortName"), expected[i].port);
        EXPECT_EQ(text(printers[i].get(), "__CLASS"), "VTX_PrinterInfo");
        EXPECT_EQ(describe(printers[i].get()), expected[i].properties);
    }
}

// Four threads enumerate on one services pointer at once, and each sink must still get all four
// printers and KC's three properties. Each lambda copies its sink pointer so the sink stays alive
// inside the thread, and every thread is joined before any sink is checked.
TEST_F(Provider, ConcurrentRequestsEachGetEveryPrinter) {
    auto services = initialised();
    std::vector<ComPtr<ObjectSink>> sinks(4);
    std::vector<std::thread> requests;
    for (auto& sink : sinks) {
        sink = make<ObjectSink>();
        requests.emplace_back([&services, sink] {
            services->CreateInstanceEnumAsync("VTX_PrinterInfo", 0,
                                              callAt(ImpLevelImpersonate).get(), sink.get());
        });
    }
    for (auto& request : requests)
        request.join();
    for (const auto& sink : sinks) {
        EXPECT_EQ(sink->completion(), S_OK);
        ASSERT_EQ(sink->objects().size(), 4u);
        EXPECT_EQ(describe(sink->objects()[1].get()).size(), 3u);
    }
}

// The lowercase class name enumerates nothing, even at delegate level, and no Status.ini is
// written. A WQL query likewise completes with S_OK and no objects.
TEST_F(Provider, OtherClassesEnumerateEmpty) {
    auto services = initialised();
    auto sink = make<ObjectSink>();
    EXPECT_EQ(services->CreateInstanceEnumAsync("vtx_printerinfo", 0,
                                                callAt(ImpLevelDelegate).get(), sink.get()),
              S_OK);
    EXPECT_EQ(sink->completion(), S_OK);
    EXPECT_TRUE(sink->objects().empty());
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Status.ini"));

    sink = make<ObjectSink>();
    EXPECT_EQ(services->ExecQueryAsync("WQL", "SELECT * FROM VTX_PrinterInfo", 0,
                                       callAt(ImpLevelImpersonate).get(), sink.get()),
              S_OK);
    EXPECT_EQ(sink->completion(), S_OK);
    EXPECT_TRUE(sink->objects().empty());
}

// In object paths, class names match regardless of case and a namespace prefix is accepted, but
// key values match exactly, so kc is not found. Two keys whose values are K and C also find KC.
// Lpt is never published, so it is not found. A path with no key, another class or an empty value
// is an invalid parameter. Failed lookups return their code without completing the sink.
TEST_F(Provider, GetObjectFindsThePrinterByItsPath) {
    auto services = initialised();
    struct Case {
        const char* path;
        HRESULT result;
        const char* found;
    };
    const Case cases[] = {
        {R"(VTX_PrinterInfo.PrinterID="KC")", S_OK, "KC"},
        {R"(vtx_printerINFO="KC")", S_OK, "KC"},
        {R"(\\.\root\cimv2:VTX_PrinterInfo.PrinterID="Silent")", S_OK, "Silent"},
        {R"(VTX_PrinterInfo.A="K",B="C")", S_OK, "KC"},
        {R"(VTX_PrinterInfo.PrinterID="kc")", WBEM_E_NOT_FOUND, nullptr},
        {R"(VTX_PrinterInfo.PrinterID="Lpt")", WBEM_E_NOT_FOUND, nullptr},
        {"VTX_PrinterInfo", WBEM_E_INVALID_PARAMETER, nullptr},
        {R"(VTX_PrinterProperty.PrinterID="KC")", WBEM_E_INVALID_PARAMETER, nullptr},
        {R"(VTX_PrinterInfo.PrinterID=)", WBEM_E_INVALID_PARAMETER, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        auto sink = make<ObjectSink>();
        EXPECT_EQ(
            services->GetObjectAsync(c.path, 0, callAt(ImpLevelImpersonate).get(), sink.get()),
            c.result);
        if (!c.found) {
            EXPECT_EQ(sink->completionCount(), 0);
            EXPECT_TRUE(sink->objects().empty());
            continue;
        }
        EXPECT_EQ(sink->completion(), S_OK);
        ASSERT_EQ(sink->objects().size(), 1u);
        EXPECT_EQ(text(sink->objects()[0].get(), "PrinterID"), c.found);
    }
}

// In each case, every entry point fails with the same code. Identify and anonymous get access
// denied, an unknown level gets its own code, and failures reading the level or impersonating pass
// through unchanged. No call leaves the client impersonating, completes a sink or sets the init
// sink status.
TEST_F(Provider, ClientsBelowImpersonateLevelAreRefused) {
    auto services = initialised();
    auto init = services.as<IWbemProviderInit>();
    struct Case {
        const char* name;
        ComPtr<ClientSecurity> security;
        HRESULT result;
    };
    const Case cases[] = {
        {"identify", make<ClientSecurity>(ImpLevelIdentify), WBEM_E_ACCESS_DENIED},
        {"anonymous", make<ClientSecurity>(ImpLevelAnonymous), WBEM_E_ACCESS_DENIED},
        {"unknown level", make<ClientSecurity>(9), hresult(0x8007FFFF)},
        {"token unreadable", make<ClientSecurity>(ImpLevelImpersonate, HRESULT_FROM_WIN32(5)),
         HRESULT_FROM_WIN32(5)},
        {"impersonation fails", make<ClientSecurity>(ImpLevelImpersonate, S_OK, E_ACCESSDENIED),
         E_ACCESSDENIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto context = make<CallContext>(c.security);
        auto sink = make<ObjectSink>();
        auto initSink = make<InitSink>();
        EXPECT_EQ(init->Initialize("", 0, "", "", classes.get(), context.get(), initSink.get()),
                  c.result);
        EXPECT_EQ(
            services->CreateInstanceEnumAsync("VTX_PrinterInfo", 0, context.get(), sink.get()),
            c.result);
        EXPECT_EQ(services->GetObjectAsync(R"(VTX_PrinterInfo="KC")", 0, context.get(), sink.get()),
                  c.result);
        EXPECT_EQ(services->ExecQueryAsync("WQL", "q", 0, context.get(), sink.get()), c.result);
        EXPECT_FALSE(c.security->IsImpersonating());
        EXPECT_EQ(sink->completionCount(), 0);
        EXPECT_FALSE(initSink->status());
    }
    // With no context at all, the call returns RPC_E_CALL_COMPLETE.
    auto sink = make<ObjectSink>();
    EXPECT_EQ(services->ExecQueryAsync("WQL", "q", 0, nullptr, sink.get()), RPC_E_CALL_COMPLETE);
}

// A lookup that finds nothing still impersonates twice and reverts afterwards. A null sink is
// refused as an invalid parameter without leaving the client impersonating.
TEST_F(Provider, ServedCallsRunImpersonatedAndRevert) {
    auto services = initialised();
    auto security = make<ClientSecurity>(ImpLevelImpersonate);
    auto context = make<CallContext>(security);
    auto sink = make<ObjectSink>();
    EXPECT_EQ(services->GetObjectAsync(R"(VTX_PrinterInfo="nobody")", 0, context.get(), sink.get()),
              WBEM_E_NOT_FOUND);
    EXPECT_EQ(security->impersonations, 2);
    EXPECT_FALSE(security->IsImpersonating());
    EXPECT_EQ(services->GetObjectAsync(R"(VTX_PrinterInfo="KC")", 0, context.get(), nullptr),
              WBEM_E_INVALID_PARAMETER);
    EXPECT_FALSE(security->IsImpersonating());
}

// A null class repository or a null sink is an invalid parameter. A repository holding only
// VTX_PrinterInfo with just PrinterID is an invalid class. None of these calls sets the sink
// status.
TEST_F(Provider, InitializeChecksItsArgumentsAndClasses) {
    auto provider = module.create<IWbemProviderInit>();
    auto sink = make<InitSink>();
    const auto context = callAt(ImpLevelImpersonate);
    EXPECT_EQ(provider->Initialize("", 0, "", "", nullptr, context.get(), sink.get()),
              WBEM_E_INVALID_PARAMETER);
    EXPECT_EQ(provider->Initialize("", 0, "", "", classes.get(), context.get(), nullptr),
              WBEM_E_INVALID_PARAMETER);
    std::string error;
    const auto partial =
        parseClassDefinitions("class VTX_PrinterInfo { string PrinterID; };", &error);
    ASSERT_TRUE(partial) << error;
    auto incomplete = make<ClassRepository>(partial->classes);
    EXPECT_EQ(provider->Initialize("", 0, "", "", incomplete.get(), context.get(), sink.get()),
              WBEM_E_INVALID_CLASS);
    EXPECT_FALSE(sink->status());
}

// Synchronous calls and the namespace, class, notification and method operations report not
// supported. Asynchronous instance writes and deletes report provider not capable. None of them
// completes the sink.
TEST_F(Provider, UnservedOperationsSayWhy) {
    auto services = initialised();
    auto sink = make<ObjectSink>();
    IWbemClassObject* object = nullptr;
    IWbemServices* ns = nullptr;
    IWbemObjectSink* objectSink = nullptr;
    IEnumWbemClassObject* enumerator = nullptr;
    const HRESULT notSupported[] = {
        services->OpenNamespace("x", 0, nullptr, &ns, nullptr),
        services->CancelAsyncCall(sink.get()),
        services->QueryObjectSink(0, &objectSink),
        services->GetObject("VTX_PrinterInfo=\"KC\"", 0, nullptr, &object, nullptr),
        services->PutClass(nullptr, 0, nullptr, nullptr),
        services->PutClassAsync(nullptr, 0, nullptr, sink.get()),
        services->DeleteClass("x", 0, nullptr, nullptr),
        services->DeleteClassAsync("x", 0, nullptr, sink.get()),
        services->CreateClassEnum("", 0, nullptr, &enumerator),
        services->CreateClassEnumAsync("", 0, nullptr, sink.get()),
        services->PutInstance(nullptr, 0, nullptr, nullptr),
        services->DeleteInstance("x", 0, nullptr, nullptr),
        services->CreateInstanceEnum("VTX_PrinterInfo", 0, nullptr, &enumerator),
        services->ExecQuery("WQL", "q", 0, nullptr, &enumerator),
        services->ExecNotificationQuery("WQL", "q", 0, nullptr, &enumerator),
        services->ExecNotificationQueryAsync("WQL", "q", 0, nullptr, sink.get()),
        services->ExecMethod("x", "m", 0, nullptr, nullptr, &object, nullptr),
        services->ExecMethodAsync("x", "m", 0, nullptr, nullptr, sink.get()),
    };
    for (const HRESULT hr : notSupported)
        EXPECT_EQ(hr, WBEM_E_NOT_SUPPORTED);
    EXPECT_EQ(services->PutInstanceAsync(nullptr, 0, nullptr, sink.get()),
              WBEM_E_PROVIDER_NOT_CAPABLE);
    EXPECT_EQ(services->DeleteInstanceAsync("x", 0, nullptr, sink.get()),
              WBEM_E_PROVIDER_NOT_CAPABLE);
    EXPECT_EQ(sink->completionCount(), 0);
}

// An unknown class id is refused and leaves object null. A second factory() call returns the same
// factory, and aggregation is refused. canUnloadNow gives S_FALSE while a provider instance lives
// or the server is locked, and S_OK once neither holds. The instance answers for the services,
// init, IUnknown and class-info interfaces but not for the factory.
TEST_F(Provider, ModuleHandsOutItsClassAndCountsLiveObjects) {
    EXPECT_EQ(module.main(nullptr, 1, nullptr), 1);
    void* object = nullptr;
    EXPECT_EQ(module.getClassObject(makeGuid("{00000000-0000-0000-0000-000000000001}"),
                                    IClassFactory::iid, &object),
              CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    auto factory = module.factory();
    EXPECT_EQ(module.factory(), factory);
    EXPECT_EQ(factory->CreateInstance(factory.get(), IWbemServices::iid, &object),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    {
        auto provider = module.create<IWbemServices>();
        EXPECT_EQ(module.canUnloadNow(), S_FALSE);
        EXPECT_TRUE(provider.as<IWbemProviderInit>());
        EXPECT_TRUE(provider.as<IUnknown>());
        EXPECT_FALSE(provider.as<IClassFactory>());
        auto classInfo = provider.as<IProvideClassInfo>();
        ASSERT_TRUE(classInfo);
        ComPtr<ITypeInfo> info;
        ASSERT_EQ(classInfo->GetClassInfo(info.put()), S_OK);
        CoClassRecord record;
        ASSERT_EQ(info->GetCoClass(&record), S_OK);
        EXPECT_EQ(record.classId, providerClassId);
        EXPECT_EQ(record.libraryId.toString(), "{AE00F200-D8BA-413F-A04D-F8777F17534F}");
        EXPECT_EQ(record.libraryName, "NodeLens");
        EXPECT_EQ(record.libraryHelp, "NodeLens 1.0 Type Library");
        EXPECT_EQ(record.majorVersion, 1);
        EXPECT_EQ(record.minorVersion, 0);
        EXPECT_EQ(record.className, "CVtxLocalPrinterInfoProvider");
        EXPECT_EQ(record.classHelp, "VtxLocalPrinterInfoProvider Class");
        EXPECT_EQ(record.interfaces, std::vector<Guid>{IUnknown::iid});
    }
    EXPECT_EQ(module.canUnloadNow(), S_OK);
    EXPECT_EQ(factory->LockServer(true), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_FALSE);
    EXPECT_EQ(factory->LockServer(false), S_OK);
    EXPECT_EQ(module.canUnloadNow(), S_OK);
}

// Seeds the registry with a stale subkey under the provider's class id, another class id and an
// unrelated value. Registering writes exactly the file below: the stale subkey is gone, the other
// entries stay and keys are sorted. A second registration produces the same file. Unregistering
// removes every key the module wrote but keeps the AppID, CLSID and TypeLib parent keys and the
// unrelated entries.
TEST_F(Provider, RegistrationWritesAndRemovesExactlyItsKeys) {
    const auto file = dir.path() / "registry.reg";
    Registry before;
    before.setValue(R"(HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\Stale)", "",
                    "from an old registration");
    before.setValue(R"(HKEY_CLASSES_ROOT\CLSID\{00000000-0000-0000-0000-000000000009})", "",
                    "other");
    before.setValue(R"(HKEY_LOCAL_MACHINE\SOFTWARE\Other)", "Keep", "1");
    ASSERT_TRUE(before.save(file));

    ASSERT_EQ(module.registerServer(), S_OK);
    // The expected paths are canonical, so a temp directory reached through a symlink still
    // compares equal.
    const auto modulePath = std::filesystem::canonical(dir.path() / "libNodeLens.so").string();
    const std::string expected = R"(Windows Registry Editor Version 5.00

[HKEY_CLASSES_ROOT]

[HKEY_CLASSES_ROOT\AppID]

[HKEY_CLASSES_ROOT\AppID\NodeLens.DLL]
"AppID"="{AE00F200-D8BA-413F-A04D-F8777F17534F}"

[HKEY_CLASSES_ROOT\AppID\{AE00F200-D8BA-413F-A04D-F8777F17534F}]
@="NodeLens"

[HKEY_CLASSES_ROOT\CLSID]

[HKEY_CLASSES_ROOT\CLSID\{00000000-0000-0000-0000-000000000009}]
@="other"

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}]
@="CVtxLocalPrinterInfoProvider Object"
"AppID"="{AE00F200-D8BA-413F-A04D-F8777F17534F}"

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\InprocServer32]
@=")" + modulePath + R"("
"ThreadingModel"="both"

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\ProgID]
@="NodeLens.VtxLocalPrinterInfoP.1"

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\Programmable]

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\TypeLib]
@="{AE00F200-D8BA-413F-A04D-F8777F17534F}"

[HKEY_CLASSES_ROOT\CLSID\{62A1404D-D115-475C-B470-EDE53FA40146}\VersionIndependentProgID]
@="NodeLens.VtxLocalPrinterInfoProvider"

[HKEY_CLASSES_ROOT\NodeLens.VtxLocalPrinterInfoP.1]
@="CVtxLocalPrinterInfoProvider Object"

[HKEY_CLASSES_ROOT\NodeLens.VtxLocalPrinterInfoP.1\CLSID]
@="{62A1404D-D115-475C-B470-EDE53FA40146}"

[HKEY_CLASSES_ROOT\NodeLens.VtxLocalPrinterInfoProvider]
@="CVtxLocalPrinterInfoProvider Object"

[HKEY_CLASSES_ROOT\NodeLens.VtxLocalPrinterInfoProvider\CLSID]
@="{62A1404D-D115-475C-B470-EDE53FA40146}"

[HKEY_CLASSES_ROOT\NodeLens.VtxLocalPrinterInfoProvider\CurVer]
@="NodeLens.VtxLocalPrinterInfoP.1"

[HKEY_CLASSES_ROOT\TypeLib]

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}]

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}\1.0]
@="NodeLens 1.0 Type Library"

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}\1.0\0]

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}\1.0\0\linux]
@=")" + modulePath + R"("

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}\1.0\FLAGS]
@="0"

[HKEY_CLASSES_ROOT\TypeLib\{AE00F200-D8BA-413F-A04D-F8777F17534F}\1.0\HELPDIR]
@=")" + std::filesystem::path(modulePath).parent_path().string() +
                                 R"("

[HKEY_LOCAL_MACHINE]

[HKEY_LOCAL_MACHINE\SOFTWARE]

[HKEY_LOCAL_MACHINE\SOFTWARE\Other]
"Keep"="1"
)";
    EXPECT_EQ(readFile(file), expected);
    ASSERT_EQ(module.registerServer(), S_OK);
    EXPECT_EQ(readFile(file), expected);

    ASSERT_EQ(module.unregisterServer(), S_OK);
    const auto after = Registry::load(file, nullptr);
    ASSERT_TRUE(after);
    EXPECT_EQ(after->keys(),
              (std::vector<std::string>{
                  "HKEY_CLASSES_ROOT", R"(HKEY_CLASSES_ROOT\AppID)", R"(HKEY_CLASSES_ROOT\CLSID)",
                  R"(HKEY_CLASSES_ROOT\CLSID\{00000000-0000-0000-0000-000000000009})",
                  R"(HKEY_CLASSES_ROOT\TypeLib)", "HKEY_LOCAL_MACHINE",
                  R"(HKEY_LOCAL_MACHINE\SOFTWARE)", R"(HKEY_LOCAL_MACHINE\SOFTWARE\Other)"}));
}

// The file's only key line is never closed, so both calls fail with SELFREG_E_CLASS and the file
// keeps its original bytes.
TEST_F(Provider, RegistrationNeverOverwritesAnUnreadableRegistry) {
    const auto file = dir.write("registry.reg", "[HKEY_CLASSES_ROOT\n");
    EXPECT_EQ(module.registerServer(), SELFREG_E_CLASS);
    EXPECT_EQ(module.unregisterServer(), SELFREG_E_CLASS);
    EXPECT_EQ(readFile(file), "[HKEY_CLASSES_ROOT\n");
}

} // namespace
