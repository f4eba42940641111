#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>

namespace testing_support {

// The real ScoutSvc program, copied alone into a fresh directory and run there.
class ScoutSvcProcess {
public:
    ScoutSvcProcess();
    ~ScoutSvcProcess();

    QString directory() const { return dir_.path(); }
    QString program() const;
    void writeConfig(const QByteArray& text);

    // Starts it in the console from another working directory and waits until it listens.
    // Returns false when it did not (its output tells why).
    bool start(const QStringList& arguments = {QStringLiteral("-e")});
    quint16 port() const { return port_; }

    // Output so far (standard output and error together).
    QByteArray output();
    bool waitForOutput(const QByteArray& text, int timeoutMs = 30000);
    // Waits for the process to end; returns its exit code, or -1000 if it did not end.
    int waitForExit(int timeoutMs = 60000);
    void signal(int signalNumber);

    // Runs the copy with the arguments to its end; returns exit code, standard output and error.
    struct Result {
        int exitCode;
        QByteArray out;
        QByteArray err;
    };
    Result runToEnd(const QStringList& arguments, const QStringList& environment = {});

private:
    QTemporaryDir dir_;
    QTemporaryDir elsewhere_;
    std::unique_ptr<QProcess> process_;
    QByteArray output_;
    quint16 port_ = 0;
};

} // namespace testing_support
