#pragma once

#include <QString>
#include <QStringList>
#include <memory>

class QCoreApplication;

namespace TAVO {

// Runs the program as a systemd service or in the console, and controls the installed
// service from the command line. The body of the service is given by start() and stop().
class ServiceHost {
public:
    ServiceHost(int& argc, char** argv, const QString& name);
    virtual ~ServiceHost();
    ServiceHost(const ServiceHost&) = delete;
    ServiceHost& operator=(const ServiceHost&) = delete;

    // Acts on the first argument and returns the process's exit code.
    int exec();

    QString serviceName() const { return name_; }

    // Where the unit file is written; SCOUTSVC_UNIT_DIR overrides the system's directory.
    static QString unitDirectory();
    QString unitFilePath() const;

protected:
    virtual void start() = 0;
    virtual void stop() = 0;
    virtual void pause() {}
    virtual void resume() {}
    virtual void processCommand(int code) { (void)code; }
    // After stop(), while the event loop's application object still exists: release what
    // belongs to it.
    virtual void shutdown() {}

private:
    int run();
    int install();
    int uninstall();
    int version();
    int startInstalled();
    int control(const QStringList& systemctlArguments, const char* failure);
    bool isInstalled() const;
    bool isRunning() const;
    QString programPath() const;

    int& argc_;
    char** argv_;
    QString name_;
};

} // namespace TAVO
