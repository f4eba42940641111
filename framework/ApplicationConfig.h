#pragma once

#include <QString>
#include <QUrl>

namespace TAVO {

// The process's configuration file: where the naming service is and where to listen.
struct ApplicationConfig {
    QString name;
    QUrl dispatcherUrl; // empty: no naming service
    QUrl serviceUrl;    // empty: a port chosen by the system

    // Reads the file; on failure returns false with the reason in `why`.
    bool read(const QString& fileName, QString& why);
};

} // namespace TAVO
