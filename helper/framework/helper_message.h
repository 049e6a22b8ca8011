// Messages from the helper to the parent process that started it, and their channel.
//
// Channel and wire format. The channel is the helper's standard output, which the parent
// connects to a pipe or a socket; the helper writes nothing else there, and the children it
// starts get /dev/null as their standard output. Every message is one line: a JSON object in
// UTF-8 followed by one line feed (0x0A). The JSON text holds no raw line feed (strings escape it
// as \n), so the parent splits the stream at line feeds and parses each line on its own. The
// member "type" says which message it is:
//
//   {"type":"progress","fraction":0.25}
//   {"type":"completed"}
//   {"type":"error","message":"Invalid arguments","errorType":null,"conversionError":null}
//   {"type":"error","message":"cannot open source file '/x/in.md': No such file or directory",
//    "errorType":"ConversionError","conversionError":{"code":"sourceUnreadable"}}
//
// (the last one is a single line on the wire). "fraction" is the number the converter reported,
// unchanged and not clamped; a fraction that is not finite is written as null. "message" is the
// error's description; "errorType" names the kind of error value and "conversionError" carries the
// converter's error code, both null when the helper itself reports the error. A byte that is not
// valid UTF-8 inside a text is written as U+FFFD. More members may be added; a parent ignores
// members it does not know.
//
// Order: any number of "progress" messages, then at most one "completed" or "error", after which
// the helper exits. Each line is written whole under a lock, so lines from different threads do
// not interleave, and `closeHelperMessageChannel` (called as the process ends) waits for a line
// being written. A helper stopped by a signal (SIGTERM, SIGINT, SIGHUP, SIGQUIT) or by its
// parent's exit writes nothing more, so the parent takes a stream that ends without "completed"
// or "error" as an unfinished conversion, and ignores an unterminated last line.
#pragma once

#include <optional>
#include <string>
#include <variant>

#include "helper/framework/conversion.h"

namespace ostrel {

struct HelperErrorInfo {
    std::string message;
    std::optional<std::string> errorType;
    std::optional<ConversionError> conversionError;

    static HelperErrorInfo from(const ConversionError& error) {
        return HelperErrorInfo{error.localizedDescription(), "ConversionError", error};
    }
};

struct HelperMessage {
    struct Progress {
        double fraction;
    };
    struct Completed {};
    std::variant<Progress, Completed, HelperErrorInfo> value;

    static HelperMessage progress(double fraction) { return {Progress{fraction}}; }
    static HelperMessage completed() { return {Completed{}}; }
    static HelperMessage error(HelperErrorInfo info) { return {std::move(info)}; }

    // The message's line on the wire, line feed included.
    std::string encode() const;
    // Sends the message to the parent and returns once it is written (or the channel failed: a
    // message the parent cannot take is dropped). Any thread.
    static void write(const HelperMessage& message);
};

// Waits (a short while at most) for a line being written, then lets no further message out. Call
// it from one thread only (the one that ends the process); later calls do nothing.
void closeHelperMessageChannel();

}  // namespace ostrel
