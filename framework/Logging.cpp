/*
 * Sets up three spdlog loggers once; all three share one thread-safe stdout sink. info() and err()
 * hand out a LogLine that collects text and writes it as a single message when it is destroyed.
 * Lines from both the info and err logs are written at info level and told apart only by the
 * logger name in the pattern.
 */
#include "framework/Logging.h"

#include <mutex>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

namespace TAVO {

namespace {

std::shared_ptr<spdlog::logger> namedLog(const std::string& name) {
    // Configures first, so spdlog::get finds the logger even when asked before Application has set
    // logging up.
    configureLogging();
    return spdlog::get(name);
}

} // namespace

void configureLogging() {
    static std::once_flag once;
    std::call_once(once, [] {
        // One sink for all logs so that lines of different logs never interleave.
        auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
        for (const char* name : {"info", "err", "warning"}) {
            auto log = std::make_shared<spdlog::logger>(name, out);
            log->set_pattern("%H:%M:%S [%n] %v");
            log->set_level(spdlog::level::info);
            log->flush_on(spdlog::level::info);
            spdlog::register_logger(log);
        }
    });
}

std::shared_ptr<spdlog::logger> infoLog() {
    // Fetched once; initialising the static is thread-safe.
    static const auto log = namedLog("info");
    return log;
}

std::shared_ptr<spdlog::logger> errLog() {
    static const auto log = namedLog("err");
    return log;
}

// Decided once, so a disabled line skips all formatting.
LogLine::LogLine(std::shared_ptr<spdlog::logger> log)
    : log_(std::move(log)), enabled_(log_->should_log(spdlog::level::info)) {}

LogLine::~LogLine() {
    if (enabled_)
        log_->info(stream_.str());
}

LogLine& LogLine::operator<<(const QString& value) {
    if (enabled_)
        stream_ << value.toStdString();
    return *this;
}

LogLine& LogLine::operator<<(const QByteArray& value) {
    if (enabled_)
        stream_ << value.toStdString();
    return *this;
}

} // namespace TAVO
