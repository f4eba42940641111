/*
 * Checks a user's password and account state through PAM, answering PAM's prompts from a
 * conversation callback that receives the password through its data pointer.
 */
#include "platform/AccountCheck.h"

#include <QByteArray>
#include <cstdlib>
#include <cstring>
#include <security/pam_appl.h>

namespace TAVO {

namespace {

// Answers every hidden prompt with the password and every visible one with nothing.
int conversation(int count, const pam_message** messages, pam_response** responses, void* data) {
    // calloc zeroes the array, so prompts of other styles, such as error and info messages, get a
    // null response; PAM releases the array and its strings with free, hence calloc and strdup.
    auto* replies = static_cast<pam_response*>(std::calloc(size_t(count), sizeof(pam_response)));
    if (!replies)
        return PAM_BUF_ERR;
    const char* password = static_cast<const char*>(data);
    for (int i = 0; i < count; ++i) {
        if (messages[i]->msg_style == PAM_PROMPT_ECHO_OFF)
            replies[i].resp = strdup(password);
        else if (messages[i]->msg_style == PAM_PROMPT_ECHO_ON)
            replies[i].resp = strdup("");
    }
    *responses = replies;
    return PAM_SUCCESS;
}

} // namespace

bool checkAccount(const QString& domain, const QString& user, const QString& password) {
    if (user.isEmpty())
        return false;
    // An empty or unset variable falls back to the default service.
    const QByteArray service = qEnvironmentVariableIsEmpty("SCOUTSVC_PAM_SERVICE")
                                   ? QByteArray("scoutsvc")
                                   : qgetenv("SCOUTSVC_PAM_SERVICE");
    const QByteArray confdir = qgetenv("SCOUTSVC_PAM_CONFDIR");
    const QByteArray account =
        (domain.isEmpty() ? user : domain + QLatin1Char('\\') + user).toUtf8();
    QByteArray secret = password.toUtf8();
    pam_conv conv{conversation, secret.data()};
    pam_handle_t* handle = nullptr;
    int rc = pam_start_confdir(service.constData(), account.constData(), &conv,
                               confdir.isEmpty() ? nullptr : confdir.constData(), &handle);
    // The account check runs only after authentication succeeds; the first failing code is kept
    // and passed to pam_end.
    if (rc == PAM_SUCCESS)
        rc = pam_authenticate(handle, PAM_SILENT);
    if (rc == PAM_SUCCESS)
        rc = pam_acct_mgmt(handle, PAM_SILENT);
    if (handle)
        pam_end(handle, rc);
    // Overwrites the UTF-8 copy of the password once PAM no longer needs it.
    secret.fill('\0');
    return rc == PAM_SUCCESS;
}

} // namespace TAVO
