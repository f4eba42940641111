#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <vector>

#include "wmi/Provider.h"

namespace wmi {

// Collects what an asynchronous call delivers, for hosts that answer synchronously.
class ObjectSink final : public Implements<IWbemObjectSink> {
public:
    HRESULT Indicate(long count, IWbemClassObject** objects) override;
    HRESULT SetStatus(long flags, HRESULT result, std::string_view param,
                      IWbemClassObject* statusObject) override;

    std::vector<ComPtr<IWbemClassObject>> objects() const;
    // The completion result, once the call has reported it.
    std::optional<HRESULT> completion() const;
    // How many completion reports arrived; a call reports at most once.
    int completionCount() const;
    std::optional<HRESULT> waitForCompletion(std::chrono::milliseconds timeout) const;

private:
    mutable std::mutex mutex_;
    mutable std::condition_variable completed_;
    std::vector<ComPtr<IWbemClassObject>> objects_;
    std::optional<HRESULT> completion_;
    int completions_ = 0;
};

class InitSink final : public Implements<IWbemProviderInitSink> {
public:
    HRESULT SetStatus(long status, long flags) override;
    std::optional<long> status() const;

private:
    mutable std::mutex mutex_;
    std::optional<long> status_;
};

// The context of one client call: it hands the provider the caller's security.
class CallContext final : public Implements<IWbemContext> {
public:
    explicit CallContext(ComPtr<IServerSecurity> security) : security_(std::move(security)) {}
    HRESULT GetCallSecurity(IServerSecurity** security) override;

private:
    const ComPtr<IServerSecurity> security_;
};

} // namespace wmi
