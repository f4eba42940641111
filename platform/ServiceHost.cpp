/*
 * Runs a command-line program as a systemd service: exec() reads the first argument and either
 * writes or removes a unit file, queries or signals the unit through systemctl, or runs the
 * service body. The unit starts the program with TAVO_SERVICE_MODE set, which is how a bare
 * invocation chooses between running the body and asking systemd to start it. run() turns
 * termination, pause, resume and numbered commands, all of which arrive as signals, into calls of
 * the subclass's virtual hooks on the Qt event loop's thread. It calls start(), stop() and
 * shutdown() in that order around the loop.
 */
#include "platform/ServiceHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/signalfd.h>
#include <unistd.h>

namespace TAVO {

namespace {

// The unit starts the program with this variable set, which is how it knows that it is the
// service itself and not a command line asking for the service to be started.
constexpr char ServiceModeVariable[] = "TAVO_SERVICE_MODE";
constexpr char UnitDirectoryVariable[] = "SCOUTSVC_UNIT_DIR";
constexpr int SystemctlTimeoutMs = 60000;

// Custom control codes travel as real-time blocked: code n is SIGRTMIN + n.
int maxControlCode() {
    // The highest code that still maps into the real-time range; exec rejects larger ones.
    return SIGRTMAX - SIGRTMIN;
}

const char UsageText[] = "<service> -[i|u|e|s|v|h]\n"
                         "\n"
                         "\t-i(nstall)\t: Install the service\n"
                         "\t-u(ninstall)\t: Uninstall the service\n"
                         "\t-e(xec)\t\t: Execute the service\n"
                         "\t\t\t  If the service is not installed, run it as a regular program\n"
                         "\t-t(erminate)\t: Stop the service\n"
                         "\t-v(ersion)\t: Print version and status information\n"
                         "\t-h(elp)\t: Show this help\n";

// Waits up to 60 s to start and another 60 s to finish; a crash, a timeout or a non-zero exit all
// count as failure.
bool systemctl(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("systemctl"), arguments);
    if (!process.waitForStarted(SystemctlTimeoutMs))
        return false;
    if (!process.waitForFinished(SystemctlTimeoutMs))
        return false;
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QByteArray latin(const QString& text) {
    return text.toLocal8Bit();
}

} // namespace

ServiceHost::ServiceHost(int& argc, char** argv, const QString& name)
    : argc_(argc), argv_(argv), name_(name) {}

ServiceHost::~ServiceHost() = default;

QString ServiceHost::unitDirectory() {
    const QByteArray dir = qgetenv(UnitDirectoryVariable);
    // An empty or unset variable gives the system directory.
    return dir.isEmpty() ? QStringLiteral("/etc/systemd/system") : QString::fromLocal8Bit(dir);
}

QString ServiceHost::unitFilePath() const {
    return unitDirectory() + QLatin1Char('/') + name_ + QStringLiteral(".service");
}

QString ServiceHost::programPath() const {
    // Resolves the running executable through /proc and follows symlinks, so the unit points at
    // the real file.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
}

bool ServiceHost::isInstalled() const {
    // Checks only that the unit file exists, not whether systemd has loaded it.
    return QFileInfo::exists(unitFilePath());
}

bool ServiceHost::isRunning() const {
    // is-active --quiet exits 0 only while the unit is active.
    return systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"),
                      name_ + QStringLiteral(".service")});
}

int ServiceHost::exec() {
    // Only argv[1] selects the action; install and -c read argv[2].
    const QString a = argc_ > 1 ? QString::fromLocal8Bit(argv_[1]) : QString();
    const QString unit = name_ + QStringLiteral(".service");
    if (a == "-i" || a == "-install")
        return install();
    if (a == "-u" || a == "-uninstall")
        return uninstall();
    if (a == "-v" || a == "-version")
        return version();
    if (a == "-e" || a == "-exec")
        return run();
    if (a == "-t" || a == "-terminate")
        return control({QStringLiteral("stop"), unit}, "The service could not be stopped.");
    if (a == "-p" || a == "-pause")
        return control({QStringLiteral("kill"), QStringLiteral("--signal=SIGUSR1"), unit},
                       "The service could not be paused.");
    if (a == "-r" || a == "-resume")
        return control({QStringLiteral("kill"), QStringLiteral("--signal=SIGUSR2"), unit},
                       "The service could not be resumed.");
    // Example: "-c 3" sends SIGRTMIN+3, which run() turns back into processCommand(3). A missing
    // or non-numeric code parses as 0.
    if (a == "-c" || a == "-command") {
        const int code = argc_ > 2 ? QString::fromLocal8Bit(argv_[2]).toInt() : 0;
        if (code < 0 || code > maxControlCode()) {
            std::fprintf(stderr, "The service could not be sent the command %d.\n", code);
            return -1;
        }
        return control(
            {QStringLiteral("kill"), QStringLiteral("--signal=%1").arg(SIGRTMIN + code), unit},
            "The service could not be sent the command.");
    }
    if (a == "-h" || a == "-help") {
        std::fputs(UsageText, stdout);
        return 0;
    }
    // For any other or missing argument: inside the unit, where the variable is set, run the body;
    // otherwise ask systemd to start the installed unit.
    if (!qgetenv(ServiceModeVariable).isEmpty())
        return run();
    return startInstalled();
}

int ServiceHost::install() {
    // Installing twice is reported but is not an error.
    if (isInstalled()) {
        std::fprintf(stderr, "The service %s is already installed\n", latin(name_).constData());
        return 0;
    }
    const QString program = programPath();
    // The working directory is the program's own directory, so relative paths the service opens
    // resolve beside the executable.
    QString unit =
        QStringLiteral("[Unit]\n"
                       "After=network.target\n"
                       "\n"
                       "[Service]\n"
                       "Type=simple\n"
                       "Environment=%1=1\n"
                       "ExecStart=\"%2\"\n"
                       "WorkingDirectory=%3\n")
            .arg(QLatin1String(ServiceModeVariable), program, QFileInfo(program).absolutePath());
    // An account may follow; its password is for the Windows service manager and has no
    // place in a unit file.
    if (argc_ > 2)
        unit += QStringLiteral("User=%1\n").arg(QString::fromLocal8Bit(argv_[2]));
    // Ties the unit to multi-user.target for a later systemctl enable; nothing here enables it.
    unit += QStringLiteral("\n[Install]\nWantedBy=multi-user.target\n");

    QFile file(unitFilePath());
    // Any failure removes the partial file so that isInstalled does not report a broken unit.
    if (!QDir().mkpath(unitDirectory()) || !file.open(QIODevice::WriteOnly) ||
        file.write(unit.toUtf8()) < 0 || !file.flush()) {
        file.remove();
        std::fprintf(stderr, "The service %s could not be installed\n", latin(name_).constData());
        return -1;
    }
    file.close();
    // Makes systemd read the new unit; the result is not checked.
    systemctl({QStringLiteral("daemon-reload")});
    std::printf("The service %s has been installed under: %s\n", latin(name_).constData(),
                latin(program).constData());
    return 0;
}

int ServiceHost::uninstall() {
    // Uninstalling an absent unit is reported but is not an error; a running service is not
    // stopped first.
    if (!isInstalled()) {
        std::fprintf(stderr, "The service %s is not installed\n", latin(name_).constData());
        return 0;
    }
    QFile file(unitFilePath());
    if (!file.remove()) {
        std::fprintf(stderr, "The service %s could not be uninstalled\n", latin(name_).constData());
        std::fprintf(stderr, "Reason for failure: %s\n", latin(file.errorString()).constData());
        return -1;
    }
    systemctl({QStringLiteral("daemon-reload")});
    std::printf("The service %s has been uninstalled.\n", latin(name_).constData());
    return 0;
}

int ServiceHost::version() {
    std::printf("The service\n\t%s\n\t%s\n\n", latin(name_).constData(),
                latin(programPath()).constData());
    std::printf("is %s", isInstalled() ? "installed" : "not installed");
    std::printf(" and %s\n\n", isRunning() ? "running" : "not running");
    return 0;
}

int ServiceHost::startInstalled() {
    // Exit code -4 marks a failed start, apart from the -1 of other failures.
    if (!systemctl({QStringLiteral("start"), name_ + QStringLiteral(".service")})) {
        std::fprintf(stderr, "The service %s could not start\n", latin(name_).constData());
        return -4;
    }
    return 0;
}

int ServiceHost::control(const QStringList& systemctlArguments, const char* failure) {
    if (!systemctl(systemctlArguments)) {
        std::fprintf(stderr, "%s\n", failure);
        return -1;
    }
    return 0;
}

int ServiceHost::run() {
    // The blocked are blocked before any thread exists, so every thread inherits the mask and
    // they are taken only through the descriptor below, on the event loop's thread.
    sigset_t blocked;
    sigemptyset(&blocked);
    // SIGTERM and SIGINT end the loop, SIGUSR1 and SIGUSR2 map to pause and resume, and the whole
    // real-time range carries commands.
    for (int s : {SIGTERM, SIGINT, SIGUSR1, SIGUSR2})
        sigaddset(&blocked, s);
    for (int s = SIGRTMIN; s <= SIGRTMAX; ++s)
        sigaddset(&blocked, s);
    pthread_sigmask(SIG_BLOCK, &blocked, nullptr);
    // A write to a closed pipe or socket then fails with EPIPE instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);

    QCoreApplication application(argc_, argv_);
    // Delivers the blocked signals as readable records; it is non-blocking so the read loop below
    // stops once none are pending.
    const int fd = signalfd(-1, &blocked, SFD_NONBLOCK | SFD_CLOEXEC);
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, [this, fd] {
        signalfd_siginfo info;
        // One notification may cover several pending signals; each read takes one record and the
        // loop drains them all.
        while (::read(fd, &info, sizeof info) == ssize_t(sizeof info)) {
            const int s = int(info.ssi_signo);
            if (s == SIGTERM || s == SIGINT)
                QCoreApplication::quit();
            else if (s == SIGUSR1)
                pause();
            else if (s == SIGUSR2)
                resume();
            else if (s >= SIGRTMIN && s <= SIGRTMAX)
                processCommand(s - SIGRTMIN);
        }
    });

    start();
    const int code = QCoreApplication::exec();
    // stop() runs once the loop has returned; signal delivery through the descriptor is then
    // switched off, and shutdown() runs while application is still in scope.
    stop();
    notifier.setEnabled(false);
    ::close(fd);
    shutdown();
    return code;
}

} // namespace TAVO
