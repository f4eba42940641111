/*
 * Unit tests for password protection, per-device credential lookup and the PAM-based account
 * check. The protection tests run in a temporary working directory that holds the key file, so
 * each TempCwd brings its own key. The lookup test writes rows straight into LDUsers while holding
 * the database mutex. The PAM tests build a private service configuration in SetUp, expose it
 * through two environment variables, and clear those variables in TearDown.
 */
#include "devicelist/LocalDeviceDatabase.h"
#include "devicelist/UserCredentials.h"
#include "messaging/Xml.h"
#include "platform/AccountCheck.h"
#include "platform/DataProtection.h"
#include "support/QtApp.h"
#include "support/QtPrinters.h"
#include "support/TempCwd.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSqlQuery>
#include <sys/stat.h>

using namespace testing_support;

TEST(PasswordProtection, RoundTripsAndDetectsChanges) {
    TempCwd cwd;
    // The cases are the empty password, ASCII text and multi-byte non-ASCII text.
    for (const QString& password :
         {QString(), QStringLiteral("s3cret"), QStringLiteral("pässwörd ✓")}) {
        const QString stored = protectPassword(password);
        // The stored form must be uppercase hex made of whole bytes and at least one byte long,
        // even for the empty password.
        EXPECT_TRUE(QRegularExpression(QStringLiteral("^([0-9A-F]{2})+$")).match(stored).hasMatch())
            << stored.toStdString();
        // Every string contains the empty password, so an arbitrary x is checked in its place.
        EXPECT_FALSE(stored.contains(password.isEmpty() ? QStringLiteral("x") : password));
        EXPECT_EQ(unprotectPassword(stored), password);
        // Protecting the same password twice must give different stored forms.
        EXPECT_NE(protectPassword(password), stored) << "a fresh nonce each time";

        QString tampered = stored;
        // Flipping the last hex digit, for example from ...A0 to ...A1, changes the final byte;
        // unprotect must then yield an empty string, not other text.
        tampered[tampered.size() - 1] = tampered.endsWith('0') ? QChar('1') : QChar('0');
        EXPECT_EQ(unprotectPassword(tampered), "");
        // Dropping the last byte must fail as well, so a stored form cannot be shortened.
        EXPECT_EQ(unprotectPassword(stored.left(stored.size() - 2)), "");
    }
    // Input that is valid hex but not a stored form also yields an empty string.
    EXPECT_EQ(unprotectPassword(QStringLiteral("ZZ")), "");

    struct stat info;
    ASSERT_EQ(::stat(TAVO::DataProtection::KeyFileName, &info), 0);
    // The key file must be readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST(PasswordProtection, AnotherKeyCannotUnprotect) {
    QString stored;
    {
        // The first key exists only in this scope's directory. The second directory brings a
        // different key, so the same stored text must not decode.
        TempCwd first;
        stored = protectPassword(QStringLiteral("s3cret"));
    }
    TempCwd second;
    EXPECT_EQ(unprotectPassword(stored), "");
}

TEST(CredentialLookup, DeviceEntryWinsOverTheDefault) {
    qtApp();
    TempCwd cwd;
    LocalDeviceDatabase database;
    {
        std::lock_guard lock(LocalDeviceDatabase::mutex());
        QSqlQuery q(database.connection());
        // LDID -1 holds the default entry; LDID 5 holds its own.
        for (const auto& [ldid, user] : {std::pair{-1, "default"}, std::pair{5, "own"}}) {
            q.prepare(
                "INSERT INTO LDUsers(R_LDID, UserName, Password, Domain) VALUES(?, ?, ?, 'D')");
            q.addBindValue(ldid);
            q.addBindValue(QString::fromLatin1(user));
            q.addBindValue(protectPassword(QStringLiteral("pw-") + QLatin1String(user)));
            ASSERT_TRUE(q.exec());
        }
    }
    // LDID 5 finds its own row, LDID 6 has none and falls back to the default, and -1 asks for the
    // default directly.
    const std::pair<qint64, QString> cases[] = {{5, "own"}, {6, "default"}, {-1, "default"}};
    for (const auto& [ldid, user] : cases) {
        const auto found = credentialLookup(database, ldid);
        ASSERT_TRUE(found.has_value());
        EXPECT_EQ(found->UserName, user);
        // The password comes back in plain form, so the lookup decodes the stored value.
        EXPECT_EQ(found->Password, "pw-" + user);
        EXPECT_EQ(found->Domain, "D");
    }
}

// A real PAM stack from a private configuration directory whose check accepts one password.
class PamTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString script = dir.filePath(QStringLiteral("check.sh"));
        QFile check(script);
        ASSERT_TRUE(check.open(QIODevice::WriteOnly));
        // The script reads the token pam_exec writes to its input, strips NUL bytes, and succeeds
        // only for one domain-backslash-user name together with one password.
        check.write("#!/bin/sh\npw=$(tr -d '\\000')\n"
                    "[ \"$PAM_USER\" = 'CORP\\alice' ] && [ \"$pw\" = 'open sesame' ]\n");
        check.close();
        check.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        QFile config(dir.filePath(QStringLiteral("scoutsvc-test")));
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        // expose_authtok makes pam_exec hand the password to the script. The account stage always
        // permits, so the script alone decides the outcome.
        config.write(("auth required pam_exec.so expose_authtok quiet " + script.toUtf8() +
                      "\naccount required pam_permit.so\n"));
        config.close();
        qputenv("SCOUTSVC_PAM_SERVICE", "scoutsvc-test");
        qputenv("SCOUTSVC_PAM_CONFDIR", dir.path().toUtf8());
    }
    void TearDown() override {
        qunsetenv("SCOUTSVC_PAM_SERVICE");
        qunsetenv("SCOUTSVC_PAM_CONFDIR");
    }
    QTemporaryDir dir;
};

TEST_F(PamTest, AccountCheckGoesThroughPam) {
    EXPECT_TRUE(TAVO::checkAccount("CORP", "alice", "open sesame"));
    EXPECT_FALSE(TAVO::checkAccount("CORP", "alice", "wrong"));
    // An empty domain or an empty user name must fail even with the accepted password.
    EXPECT_FALSE(TAVO::checkAccount("", "alice", "open sesame"));
    EXPECT_FALSE(TAVO::checkAccount("CORP", "", "open sesame"));
}
