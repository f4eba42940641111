#pragma once

#include "framework/Service.h"
#include "scheduler/ScheduleStore.h"
#include "scheduler/SchedulerCommands.h"
#include "scheduler/SchedulerThread.h"

#include <QThread>
#include <memory>

// "LDScheduler": sends the commands that other services planned, at the planned times.
class TAVOScheduler : public TAVO::Service {
public:
    TAVOScheduler();
    ~TAVOScheduler() override;

    // Loads the table and starts the timer on a thread of its own, so start-up does not wait.
    void start() override;

    CmdSchRegisterResponse* onRegister(CmdSchRegisterRequest& request);
    CmdSchUnregisterResponse* onUnregister(CmdSchUnregisterRequest& request);
    CmdSchGetEventsInfoResponse* onGetEventsInfo(CmdSchGetEventsInfoRequest& request);

private:
    SystemClock clock_;
    ScheduleStore store_;
    CTAVOSchThread timer_;
    std::unique_ptr<QThread> startThread_;
};
