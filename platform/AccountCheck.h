#pragma once

#include <QString>

namespace TAVO {

// Asks PAM whether the account can log on with this password. The PAM service is "scoutsvc"
// unless SCOUTSVC_PAM_SERVICE names another; SCOUTSVC_PAM_CONFDIR points PAM at a private
// configuration directory.
bool checkAccount(const QString& domain, const QString& user, const QString& password);

} // namespace TAVO
