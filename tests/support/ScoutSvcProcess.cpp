/*
 * Runs a copy of the ScoutSvc program from its own temporary directory for tests. The constructor
 * copies the binary in. start launches it with a second, separate temporary directory as working
 * directory, then scans its merged output for the listening line to learn the port. output()
 * collects everything read so far into output_, which waitForOutput and waitForExit reuse.
 * runToEnd uses its own short-lived QProcess and leaves process_ and output_ alone. waitForOutput,
 * waitForExit and signal dereference process_, so start must have been called before them.
 */
#include "support/ScoutSvcProcess.h"

#include "support/QtApp.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRegularExpression>
#include <csignal>

namespace testing_support {

ScoutSvcProcess::ScoutSvcProcess() {
    // Makes sure an application object exists before any QProcess is created.
    qtApp();
    QFile::copy(QStringLiteral(SCOUTSVC_PATH), program());
    QFile::setPermissions(program(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

ScoutSvcProcess::~ScoutSvcProcess() {
    if (process_ && process_->state() != QProcess::NotRunning) {
        process_->kill();
        process_->waitForFinished(10000);
    }
}

QString ScoutSvcProcess::program() const {
    return dir_.filePath(QStringLiteral("ScoutSvc"));
}

void ScoutSvcProcess::writeConfig(const QByteArray& text) {
    QFile file(dir_.filePath(QStringLiteral("ScoutPlugin.cfg")));
    file.open(QIODevice::WriteOnly);
    file.write(text);
}

bool ScoutSvcProcess::start(const QStringList& arguments) {
    output_.clear();
    port_ = 0;
    // Each start replaces any earlier process and resets output_ and port_, so after a failed
    // start port() is 0.
    process_ = std::make_unique<QProcess>();
    process_->setProcessChannelMode(QProcess::MergedChannels);
    process_->setWorkingDirectory(elsewhere_.path());
    process_->start(program(), arguments);
    if (!process_->waitForStarted(10000))
        return false;
    static const QRegularExpression listening(
        QStringLiteral("Listening incomming requests on port: (\\d+)"));
    QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        // The whole collected output is matched on each pass, so a line that arrived split across
        // two reads is still found.
        const auto match = listening.match(QString::fromUtf8(output()));
        if (match.hasMatch()) {
            port_ = quint16(match.captured(1).toUInt());
            return true;
        }
        // The exit check comes after the match, so a process that printed the line and then ended
        // still counts as started.
        if (process_->state() == QProcess::NotRunning)
            return false;
        process_->waitForReadyRead(100);
    }
    return false;
}

QByteArray ScoutSvcProcess::output() {
    if (process_)
        output_ += process_->readAll();
    return output_;
}

bool ScoutSvcProcess::waitForOutput(const QByteArray& text, int timeoutMs) {
    QDeadlineTimer deadline(timeoutMs);
    while (!output().contains(text)) {
        // On timeout or exit, the final check still catches text that arrived together with the
        // end.
        if (deadline.hasExpired() || process_->state() == QProcess::NotRunning)
            return output().contains(text);
        process_->waitForReadyRead(100);
    }
    return true;
}

int ScoutSvcProcess::waitForExit(int timeoutMs) {
    if (process_->state() != QProcess::NotRunning && !process_->waitForFinished(timeoutMs))
        return -1000;
    output();
    // A crash or kill yields -1001 instead of an exit code.
    return process_->exitStatus() == QProcess::NormalExit ? process_->exitCode() : -1001;
}

void ScoutSvcProcess::signal(int signalNumber) {
    ::kill(pid_t(process_->processId()), signalNumber);
}

ScoutSvcProcess::Result ScoutSvcProcess::runToEnd(const QStringList& arguments,
                                                  const QStringList& environment) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const QString& entry : environment)
        env.insert(entry.section('=', 0, 0), entry.section('=', 1));
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(elsewhere_.path());
    process.start(program(), arguments);
    // The wait result is not checked: after two minutes, whatever exit code and output exist are
    // returned.
    process.waitForFinished(120000);
    return {process.exitCode(), process.readAllStandardOutput(), process.readAllStandardError()};
}

} // namespace testing_support
