/*
 * Fixed identifiers used for COM registration and the type library, the program IDs and display
 * names written to the registry, and the three class names under which printer data is published.
 */
#pragma once

#include "wmi/Com.h"

namespace nodelens {

inline constexpr wmi::Guid providerClassId =
    wmi::makeGuid("{62A1404D-D115-475C-B470-EDE53FA40146}");
// Also the type library's identifier.
inline constexpr wmi::Guid applicationId = wmi::makeGuid("{AE00F200-D8BA-413F-A04D-F8777F17534F}");
// The version-independent ProgID's CurVer entry points to this name.
inline constexpr const char* versionedProgId = "NodeLens.VtxLocalPrinterInfoP.1";
inline constexpr const char* progId = "NodeLens.VtxLocalPrinterInfoProvider";
inline constexpr const char* friendlyName = "CVtxLocalPrinterInfoProvider Object";
// Written as the InprocServer32 ThreadingModel value.
inline constexpr const char* threadingModel = "both";
inline constexpr const char* moduleName = "NodeLens";
inline constexpr const char* moduleAppIdKey = "NodeLens.DLL";

inline constexpr const char* typeLibraryName = "NodeLens";
inline constexpr const char* typeLibraryHelp = "NodeLens 1.0 Type Library";
inline constexpr unsigned typeLibraryMajor = 1;
inline constexpr unsigned typeLibraryMinor = 0;
inline constexpr const char* coclassName = "CVtxLocalPrinterInfoProvider";
inline constexpr const char* coclassHelp = "VtxLocalPrinterInfoProvider Class";

// Names of the published classes for printers, their properties and the properties' attributes.
inline constexpr const char* printerInfoClass = "VTX_PrinterInfo";
inline constexpr const char* printerPropertyClass = "VTX_PrinterProperty";
inline constexpr const char* printerAttributeClass = "VTX_PrinterPropAttribute";

} // namespace nodelens
