// The conversion framework's logging: levels, categories, and one replaceable sink that receives
// every message.
#pragma once

#include <memory>
#include <string>
#include <utility>

namespace ostrel {

enum class LogLevel { error };

// The level's label as the framework spells it ("error"); a sink may present it otherwise.
inline std::string label(LogLevel) { return "error"; }

class LogCategory {
public:
    static LogCategory conversion() { return LogCategory("conversion"); }
    // The category of one converter's messages, labelled "converter:" and its identifier.
    static LogCategory converter(const std::string& id) { return LogCategory("converter:" + id); }
    const std::string& label() const { return label_; }

private:
    explicit LogCategory(std::string label) : label_(std::move(label)) {}
    std::string label_;
};

// Receives the framework's log output; both operations may be called on any thread.
class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void log(LogLevel level, const LogCategory& category, const std::string& message) = 0;
    virtual void debug(const LogCategory& category, const std::string& message) = 0;
};

class Log {
public:
    // Installs the sink (or none); set it before any other thread logs.
    static void setSink(std::shared_ptr<LogSink> sink) { sink_ = std::move(sink); }
    static LogSink* sink() { return sink_.get(); }

    // The message is computed only when a sink takes it.
    template <class MakeMessage>
    static void debug(const LogCategory& category, MakeMessage&& makeMessage) {
        if (LogSink* s = sink()) s->debug(category, makeMessage());
    }
    template <class MakeMessage>
    static void error(const LogCategory& category, MakeMessage&& makeMessage) {
        if (LogSink* s = sink()) s->log(LogLevel::error, category, makeMessage());
    }

private:
    static inline std::shared_ptr<LogSink> sink_;
};

}  // namespace ostrel
