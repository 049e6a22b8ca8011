// The log sink that writes every framework message as one line on standard error.
#include "helper/stderr_log_sink.h"

#include <ctime>
#include <cstdio>

namespace ostrel {

namespace {

// Formats log messages into complete lines and hands them to stderr. Both log and debug end in
// write, which adds the time from timestampFormatter; the sink keeps no state between calls.
std::string upperCased(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return text;
}

// Holds for 0 to 9 only, so callers split larger numbers by division and remainder.
char digit(int value) { return static_cast<char>('0' + value); }

}  // namespace

std::string StderrLogSink::timestampFormatter() {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    ::localtime_r(&now.tv_sec, &local);
    // Nanoseconds are cut, not rounded: 999,999,999 gives 999, so the value never reaches 1000 and
    // always fits three digits.
    const int milliseconds = static_cast<int>(now.tv_nsec / 1000000);
    const char text[] = {digit(local.tm_hour / 10), digit(local.tm_hour % 10), ':',
                         digit(local.tm_min / 10),  digit(local.tm_min % 10),  ':',
                         digit(local.tm_sec / 10),  digit(local.tm_sec % 10),  '.',
                         digit(milliseconds / 100), digit(milliseconds / 10 % 10), digit(milliseconds % 10)};
    // The array has no terminating NUL, so its length of 12 is passed along.
    return std::string(text, sizeof text);
}

void StderrLogSink::write(const std::string& level, const LogCategory& category, const std::string& message) {
    std::string line = "[";
    line.append(timestampFormatter())
        .append("] [")
        .append(level)
        .append("] [")
        .append(category.label())
        .append("] ")
        .append(message)
        .append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void StderrLogSink::log(LogLevel level, const LogCategory& category, const std::string& message) {
    write(upperCased(label(level)), category, message);
}

void StderrLogSink::debug(const LogCategory& category, const std::string& message) { write("DEBUG", category, message); }

}  // namespace ostrel
