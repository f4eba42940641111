#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <sstream>
#include <string>

namespace spdlog {
class logger;
}

namespace TAVO {

// Sets up the "info", "err" and "warning" logs on standard output. Idempotent.
void configureLogging();

std::shared_ptr<spdlog::logger> infoLog();
std::shared_ptr<spdlog::logger> errLog();

// One log line composed with stream insertion and written when the object goes away:
//   LogLine(infoLog()) << "Listening incomming requests on port: " << port;
class LogLine {
public:
    explicit LogLine(std::shared_ptr<spdlog::logger> log);
    ~LogLine();
    LogLine(const LogLine&) = delete;
    LogLine& operator=(const LogLine&) = delete;

    template <typename T> LogLine& operator<<(const T& value) {
        if (enabled_)
            stream_ << value;
        return *this;
    }
    LogLine& operator<<(const QString& value);
    LogLine& operator<<(const QByteArray& value);

private:
    std::shared_ptr<spdlog::logger> log_;
    bool enabled_;
    std::ostringstream stream_;
};

inline LogLine info() {
    return LogLine(infoLog());
}
inline LogLine err() {
    return LogLine(errLog());
}

} // namespace TAVO
