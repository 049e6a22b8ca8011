// The helper's one conversion: finding its converter, running it, and reporting progress and the
// outcome to the parent.
#include "helper/conversion_task.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <future>
#include <map>
#include <thread>

#include "helper/framework/helper_message.h"
#include "helper/framework/log.h"
#include "helper/platform/main_queue.h"

namespace ostrel {

namespace {
ConversionPerformancePolicy processPolicy;
}

std::shared_ptr<Converter> lookupConverter(const std::string& id) {
    static const std::map<std::string, std::shared_ptr<Converter>> convertersByID = [] {
        std::map<std::string, std::shared_ptr<Converter>> table;
        for (const auto& converter : ConverterCatalog::all()) table.emplace(converter->id(), converter);
        return table;
    }();
    const auto found = convertersByID.find(id);
    return found == convertersByID.end() ? nullptr : found->second;
}

void setProcessPerformancePolicy(const ConversionPerformancePolicy& policy) { processPolicy = policy; }

void claimProcessEnd() {
    static std::atomic<bool> claimed{false};
    static std::atomic<std::thread::id> owner;
    if (!claimed.exchange(true)) {
        owner = std::this_thread::get_id();
        return;
    }
    if (owner.load() == std::this_thread::get_id()) return;
    for (;;) ::pause();
}

void endProcess(int status) {
    claimProcessEnd();
    closeHelperMessageChannel();
    std::fflush(stderr);
    ::_exit(status);
}

void runConversion(std::shared_ptr<Converter> converter, HelperConfig config) {
    // The conversion starts only once the main queue is served.
    std::promise<void> onMainQueue;
    MainQueue::shared().async([&onMainQueue] { onMainQueue.set_value(); });
    onMainQueue.get_future().wait();

    const ConversionRequest request{config.sourceURL,
                                    config.sourceFormat,
                                    config.outputURL,
                                    config.targetFormat,
                                    config.settings,
                                    processPolicy,
                                    [](double fraction) { HelperMessage::write(HelperMessage::progress(fraction)); }};
    std::optional<ConversionError> failure;
    try {
        failure = converter->convert(request);
    } catch (const std::exception& e) {
        // A converter that throws fails its conversion like any other; the process must still
        // report and end in order.
        failure = ConversionError{"internalError", std::string("internal error: ") + e.what()};
    } catch (...) {
        failure = ConversionError{"internalError", "internal error"};
    }
    // From here on an ending signal or the parent's exit, if it came first, owns the end: the
    // outcome of a conversion whose children it killed is not reported.
    claimProcessEnd();
    if (!failure) {
        HelperMessage::write(HelperMessage::completed());
        endProcess(0);
    }
    Log::error(LogCategory::converter(config.converterID),
               [&] { return "Conversion failed: " + failure->localizedDescription(); });
    HelperMessage::write(HelperMessage::error(HelperErrorInfo::from(*failure)));
    endProcess(1);
}

}  // namespace ostrel
