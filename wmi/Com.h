#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "wmi/Status.h"

namespace wmi {

// A 128-bit interface or class identifier, written "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}".
struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    static std::optional<Guid> parse(std::string_view text);
    // Upper-case hexadecimal with braces, the form the registry stores.
    std::string toString() const;

    friend constexpr bool operator==(const Guid&, const Guid&) = default;
};

namespace detail {
consteval std::uint32_t hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return static_cast<std::uint32_t>(c - '0');
    if (c >= 'a' && c <= 'f')
        return static_cast<std::uint32_t>(c - 'a' + 10);
    if (c >= 'A' && c <= 'F')
        return static_cast<std::uint32_t>(c - 'A' + 10);
    throw "not a hexadecimal digit";
}
consteval std::uint32_t hexField(const char* text, int first, int count) {
    std::uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value * 16 + hexDigit(text[first + i]);
    return value;
}
} // namespace detail

// Compile-time identifier from its braced text form.
consteval Guid makeGuid(const char (&text)[39]) {
    if (text[0] != '{' || text[9] != '-' || text[14] != '-' || text[19] != '-' || text[24] != '-' ||
        text[37] != '}')
        throw "malformed identifier";
    Guid guid;
    guid.data1 = detail::hexField(text, 1, 8);
    guid.data2 = static_cast<std::uint16_t>(detail::hexField(text, 10, 4));
    guid.data3 = static_cast<std::uint16_t>(detail::hexField(text, 15, 4));
    const int offsets[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i)
        guid.data4[static_cast<std::size_t>(i)] =
            static_cast<std::uint8_t>(detail::hexField(text, offsets[i], 2));
    return guid;
}

// The root of every interface: explicit reference counting and interface discovery. Objects are
// free-threaded, so counts are atomic. Interfaces are never deleted through their own type.
class IUnknown {
public:
    static constexpr Guid iid = makeGuid("{00000000-0000-0000-C000-000000000046}");

    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    ~IUnknown() = default;
};

// Owns one reference to an interface.
template <class T> class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    ComPtr(const ComPtr& other) : ptr_(other.ptr_) {
        if (ptr_)
            ptr_->AddRef();
    }
    ComPtr(ComPtr&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
    template <class U>
    requires std::is_convertible_v<U*, T*> ComPtr(ComPtr<U> other) : ptr_(other.detach()) {}
    ~ComPtr() { reset(); }

    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(ptr_, other.ptr_);
        return *this;
    }

    // Takes over a reference the caller already holds.
    static ComPtr adopt(T* ptr) {
        ComPtr result;
        result.ptr_ = ptr;
        return result;
    }
    // Adds a reference of its own.
    static ComPtr share(T* ptr) {
        if (ptr)
            ptr->AddRef();
        return adopt(ptr);
    }

    T* get() const { return ptr_; }
    T* operator->() const { return ptr_; }
    explicit operator bool() const { return ptr_ != nullptr; }

    void reset() {
        if (ptr_)
            std::exchange(ptr_, nullptr)->Release();
    }
    // For out parameters: releases the current reference and hands out the slot.
    T** put() {
        reset();
        return &ptr_;
    }
    T* detach() { return std::exchange(ptr_, nullptr); }

    template <class U> ComPtr<U> as() const {
        void* object = nullptr;
        if (!ptr_ || FAILED(ptr_->QueryInterface(U::iid, &object)))
            return {};
        return ComPtr<U>::adopt(static_cast<U*>(object));
    }

    friend bool operator==(const ComPtr& a, const ComPtr& b) { return a.ptr_ == b.ptr_; }

private:
    T* ptr_ = nullptr;
};

// Reference counting and QueryInterface for a class implementing the given interfaces. The
// count starts at 1: the creator owns the first reference (see make()).
template <class First, class... Rest> class Implements : public First, public Rest... {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) override {
        if (!object)
            return E_POINTER;
        *object = nullptr;
        if (iid == IUnknown::iid || iid == First::iid)
            *object = static_cast<First*>(this);
        else
            (void)((iid == Rest::iid ? (*object = static_cast<Rest*>(this), true) : false) || ...);
        if (!*object)
            return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() override { return refs_.fetch_add(1, std::memory_order_relaxed) + 1; }
    std::uint32_t Release() override {
        const auto left = refs_.fetch_sub(1, std::memory_order_acq_rel) - 1;
        if (left == 0)
            delete this;
        return left;
    }

    Implements(const Implements&) = delete;
    Implements& operator=(const Implements&) = delete;

protected:
    Implements() = default;
    virtual ~Implements() = default;

private:
    std::atomic<std::uint32_t> refs_{1};
};

template <class T, class... Args> ComPtr<T> make(Args&&... args) {
    return ComPtr<T>::adopt(new T(std::forward<Args>(args)...));
}

} // namespace wmi
