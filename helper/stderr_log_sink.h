// The log sink that writes every framework message as one line on standard error.
#pragma once

#include <string>

#include "helper/framework/log.h"

namespace ostrel {

// Lines are "[HH:mm:ss.SSS] [LEVEL] [category] message" and a line feed, the time in the local
// time zone on a 24-hour clock, the level's label upper-cased ("DEBUG" for `debug`). The message
// is written unchanged, line feeds inside it included. Each line goes out in one call on the
// standard error stream, so lines from different threads stay whole.
class StderrLogSink final : public LogSink {
public:
    void log(LogLevel level, const LogCategory& category, const std::string& message) override;
    void debug(const LogCategory& category, const std::string& message) override;

    // The current local time as "HH:mm:ss.SSS"; safe on any thread.
    static std::string timestampFormatter();

private:
    static void write(const std::string& level, const LogCategory& category, const std::string& message);
};

}  // namespace ostrel
