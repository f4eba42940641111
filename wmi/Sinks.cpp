/*
 * Sinks that record what a provider reports so a caller can read it later, each guarding its state
 * with its own mutex. In ObjectSink, objects from Indicate pile up, and a completing SetStatus
 * stores the result, counts it and wakes waitForCompletion. InitSink keeps the last status it got.
 */
#include "wmi/Sinks.h"

namespace wmi {

HRESULT ObjectSink::Indicate(long count, IWbemClassObject** objects) {
    // A zero count with a null array is accepted and adds nothing.
    if (count < 0 || (count > 0 && !objects))
        return WBEM_E_INVALID_PARAMETER;
    std::lock_guard lock(mutex_);
    for (long i = 0; i < count; ++i)
        objects_.push_back(ComPtr<IWbemClassObject>::share(objects[i]));
    return WBEM_S_NO_ERROR;
}

HRESULT ObjectSink::SetStatus(long flags, HRESULT result, std::string_view, IWbemClassObject*) {
    // Progress and other reports are ignored; only a completion is recorded.
    if (flags != WBEM_STATUS_COMPLETE)
        return WBEM_S_NO_ERROR;
    {
        std::lock_guard lock(mutex_);
        // A repeated completion overwrites the earlier result; completions_ still counts each one.
        completion_ = result;
        ++completions_;
    }
    completed_.notify_all();
    return WBEM_S_NO_ERROR;
}

std::vector<ComPtr<IWbemClassObject>> ObjectSink::objects() const {
    std::lock_guard lock(mutex_);
    return objects_;
}

std::optional<HRESULT> ObjectSink::completion() const {
    std::lock_guard lock(mutex_);
    return completion_;
}

int ObjectSink::completionCount() const {
    std::lock_guard lock(mutex_);
    return completions_;
}

std::optional<HRESULT> ObjectSink::waitForCompletion(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The predicate covers spurious wakeups; on timeout without a completion this yields nullopt.
    completed_.wait_for(lock, timeout, [this] { return completion_.has_value(); });
    return completion_;
}

HRESULT InitSink::SetStatus(long status, long) {
    std::lock_guard lock(mutex_);
    status_ = status;
    return WBEM_S_NO_ERROR;
}

std::optional<long> InitSink::status() const {
    std::lock_guard lock(mutex_);
    return status_;
}

HRESULT CallContext::GetCallSecurity(IServerSecurity** security) {
    if (!security)
        return WBEM_E_INVALID_PARAMETER;
    *security = ComPtr<IServerSecurity>(security_).detach();
    // A context built with a null security object leaves *security null and reports not found.
    return *security ? WBEM_S_NO_ERROR : WBEM_E_NOT_FOUND;
}

} // namespace wmi
