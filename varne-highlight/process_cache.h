// A map shared by every thread of the process and filled on first use: what highlighting derives
// from the stored definitions alone, so that each conversion need not derive it again.
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <utility>

namespace varne {

template <class Key, class Value>
class ProcessCache {
public:
    // The value under `key`, built by `build` when there is none yet. Built outside the lock:
    // threads that race here build twice, and the first value stays. A value never changes.
    template <class Build>
    Value get(Key key, Build&& build) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            if (const auto it = values_.find(key); it != values_.end()) return it->second;
        }
        Value value = std::forward<Build>(build)();
        const std::lock_guard<std::mutex> lock(mutex_);
        return values_.emplace(std::move(key), std::move(value)).first->second;
    }

private:
    std::mutex mutex_;
    std::map<Key, Value, std::less<>> values_;
};

}  // namespace varne
