// The helper's one conversion: finding its converter, running it, and reporting progress and the
// outcome to the parent.
#pragma once

#include <memory>
#include <string>

#include "helper/framework/conversion.h"
#include "helper/helper_config.h"

namespace ostrel {

// The converter whose identifier equals `id` exactly, or none.
std::shared_ptr<Converter> lookupConverter(const std::string& id);

// The performance policy of every conversion of this process; set once during start-up.
void setProcessPerformancePolicy(const ConversionPerformancePolicy& policy);

// The body of the conversion task, on a thread of its own. Starts the conversion once the main
// queue runs, writes a `progress` message at each progress call, then `completed` and status 0, or
// a logged failure, an `error` message and status 1. Never returns: it ends the process.
[[noreturn]] void runConversion(std::shared_ptr<Converter> converter, HelperConfig config);

// Makes the calling thread the one that ends the process. A thread that comes later (the
// conversion reporting its outcome while SIGTERM is being handled, say) waits here until the
// process is gone; the thread that came first passes every time.
void claimProcessEnd();

// Claims the end of the process, lets no further message out once any message being written is
// out, and ends the process with the status.
[[noreturn]] void endProcess(int status);

}  // namespace ostrel
