// Messages from the helper to the parent process that started it, and their channel.
#include "helper/framework/helper_message.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <mutex>
#include <nlohmann/json.hpp>

namespace ostrel {

namespace {

std::timed_mutex channelLock;
std::atomic<bool> channelClosed{false};

nlohmann::ordered_json optionalText(const std::optional<std::string>& text) {
    return text ? nlohmann::ordered_json(*text) : nlohmann::ordered_json(nullptr);
}

}  // namespace

std::string HelperMessage::encode() const {
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    if (const auto* p = std::get_if<Progress>(&value)) {
        j["type"] = "progress";
        j["fraction"] = std::isfinite(p->fraction) ? nlohmann::ordered_json(p->fraction) : nlohmann::ordered_json(nullptr);
    } else if (std::holds_alternative<Completed>(value)) {
        j["type"] = "completed";
    } else {
        const auto& info = std::get<HelperErrorInfo>(value);
        j["type"] = "error";
        j["message"] = info.message;
        j["errorType"] = optionalText(info.errorType);
        j["conversionError"] = info.conversionError
                                   ? nlohmann::ordered_json{{"code", info.conversionError->code}}
                                   : nlohmann::ordered_json(nullptr);
    }
    std::string line = j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
    line.push_back('\n');
    return line;
}

void HelperMessage::write(const HelperMessage& message) {
    const std::string line = message.encode();
    std::lock_guard<std::timed_mutex> guard(channelLock);
    if (channelClosed) return;
    size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(STDOUT_FILENO, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        done += static_cast<size_t>(n);
    }
}

void closeHelperMessageChannel() {
    if (channelClosed) return;
    // A writer blocked on a parent that stopped reading must not keep the process from ending.
    // The lock is kept, so no message starts after this.
    (void)channelLock.try_lock_for(std::chrono::seconds(2));
    channelClosed = true;
}

}  // namespace ostrel
