/*
 * Status codes as signed 32-bit values in the HRESULT layout. A set top bit makes a code negative,
 * which is how SUCCEEDED and FAILED tell failures apart. hresult turns the unsigned hexadecimal
 * constants into that signed form.
 */
#pragma once

#include <cstdint>

namespace wmi {

// Result codes keep the HRESULT layout, so callers can log and compare them as on Windows.
using HRESULT = std::int32_t;

constexpr HRESULT hresult(std::uint32_t code) {
    // The conversion reinterprets the bits, e.g. 0x80004005 becomes a negative value, so
    // FAILED(E_FAIL) is true.
    return static_cast<HRESULT>(code);
}
constexpr bool SUCCEEDED(HRESULT hr) {
    // S_FALSE (1) also counts as success.
    return hr >= 0;
}
constexpr bool FAILED(HRESULT hr) {
    return hr < 0;
}
// A system error code in the Win32 facility.
constexpr HRESULT HRESULT_FROM_WIN32(std::uint32_t code) {
    // Only the low 16 bits of the code are kept: code 5 gives 0x80070005, equal to E_ACCESSDENIED,
    // and 0x12345 gives 0x80072345. Zero maps to 0, a success.
    return code == 0 ? 0 : hresult(0x80070000u | (code & 0xFFFFu));
}

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOINTERFACE = hresult(0x80004002);
inline constexpr HRESULT E_POINTER = hresult(0x80004003);
inline constexpr HRESULT E_FAIL = hresult(0x80004005);
inline constexpr HRESULT E_UNEXPECTED = hresult(0x8000FFFF);
inline constexpr HRESULT E_ACCESSDENIED = hresult(0x80070005);
inline constexpr HRESULT E_OUTOFMEMORY = hresult(0x8007000E);
inline constexpr HRESULT E_INVALIDARG = hresult(0x80070057);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = hresult(0x80040110);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = hresult(0x80040111);
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
// CoImpersonateClient outside of a call.
inline constexpr HRESULT RPC_E_CALL_COMPLETE = hresult(0x80010119);

inline constexpr HRESULT WBEM_S_NO_ERROR = 0;
inline constexpr HRESULT WBEM_S_FALSE = 1;
// Equal to WBEM_S_NO_ERROR and S_OK, so comparing against it cannot tell these apart.
inline constexpr HRESULT WBEM_S_INITIALIZED = 0;
inline constexpr HRESULT WBEM_E_FAILED = hresult(0x80041001);
inline constexpr HRESULT WBEM_E_NOT_FOUND = hresult(0x80041002);
inline constexpr HRESULT WBEM_E_ACCESS_DENIED = hresult(0x80041003);
inline constexpr HRESULT WBEM_E_TYPE_MISMATCH = hresult(0x80041005);
inline constexpr HRESULT WBEM_E_OUT_OF_MEMORY = hresult(0x80041006);
inline constexpr HRESULT WBEM_E_INVALID_PARAMETER = hresult(0x80041008);
inline constexpr HRESULT WBEM_E_NOT_SUPPORTED = hresult(0x8004100C);
inline constexpr HRESULT WBEM_E_INVALID_CLASS = hresult(0x80041010);
inline constexpr HRESULT WBEM_E_INVALID_OPERATION = hresult(0x80041016);
inline constexpr HRESULT WBEM_E_PROVIDER_NOT_CAPABLE = hresult(0x80041024);
inline constexpr HRESULT WBEM_E_INVALID_OBJECT_PATH = hresult(0x8004103A);
inline constexpr HRESULT WBEM_E_LOCAL_CREDENTIALS = hresult(0x80041064);

// Flags of IWbemObjectSink::SetStatus.
inline constexpr long WBEM_STATUS_COMPLETE = 0;
// ObjectSink::SetStatus ignores this flag and any other flag than WBEM_STATUS_COMPLETE.
inline constexpr long WBEM_STATUS_PROGRESS = 2;

} // namespace wmi
