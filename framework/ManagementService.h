#pragma once

#include "framework/Service.h"
#include "messaging/Commands/ManagementMessages.h"

namespace TAVO {

// "MGMT": lets a peer end the process in an orderly way.
class ManagementService : public Service {
public:
    ManagementService();

    MGMTCloseApplicationResponse* closeApplication(MGMTCloseApplicationRequest& request);
};

} // namespace TAVO
