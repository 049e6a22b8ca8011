// Memories of the block parser's look-aheads: the scans for a closing fence, for the end of a raw
// HTML element and for the tags of a long line. Each answer is what a plain scan would give; the
// memories only keep repeated scans over the same lines from making parsing quadratic.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <string_view>
#include <tuple>
#include <vector>

#include "varne-core/small_string.h"

namespace varne {

struct ElementEnd {
    bool found = false;
    std::size_t end = 0;      // after the matching closing tag, when found
    std::uint64_t depth = 0;  // the open depth at the end of the text, when not found
};

// The tags of the last few lines scanned for element ends, so that the pieces of one long line
// (each read again as a line of its own after an element) are not scanned again.
class ElementEndCache {
public:
    ElementEnd find(std::string_view text, std::string_view name, std::uint64_t depth);

private:
    struct Entry {
        const char* base = nullptr;
        std::size_t size = 0;
        SmallString name;
        std::vector<std::size_t> span_start;  // every tag the scan steps over, in order
        std::vector<std::size_t> span_end;
        std::vector<std::int64_t> level;      // level[0] = 0; level[k + 1] after span k
        std::vector<std::size_t> next_lower;  // first later index of a lower level, or npos
    };
    static void build(Entry& entry, std::string_view text, std::string_view name);
    Entry entries_[4];
    std::size_t next_slot_ = 0;
};

// One scan over the following lines that continue one container path: started after line
// `first` of a list of lines (identified by the address just past its last line), it ran up to,
// not including, line `stop`. Later scans from a line inside that range, on the same path, read
// their answer from it.
struct FenceScanSegment {
    const std::string_view* first = nullptr;              // the first line scanned
    const std::string_view* stop = nullptr;               // the line that ended the scan (or the list's end)
    std::vector<const std::string_view*> candidate_line;  // closing-fence lines, in order
    std::vector<std::uint64_t> suffix_max;                // longest run from each candidate on
    // False when the scan stopped at the first closer long enough for the fence that asked: the
    // container's lines may go on past `stop`.
    bool complete = true;
};

struct ElementScanSegment {
    const std::string_view* first = nullptr;
    const std::string_view* stop = nullptr;
    // For the scanned lines t = 0, 1, ...: sum_before[t] is the depth change over the lines
    // before t; suffix_low[t] is the least of sum_before[u] + (the lowest relative depth a closing
    // tag reaches within line u) over u >= t.
    std::vector<std::int64_t> sum_before;
    std::vector<std::int64_t> suffix_low;
};

struct BlockLookahead {
    using FenceKey = std::tuple<const void*, std::vector<std::size_t>, char>;
    using ElementKey = std::tuple<const void*, std::vector<std::size_t>, SmallString>;
    std::map<FenceKey, FenceScanSegment> fence_segments;
    std::map<ElementKey, ElementScanSegment> element_segments;
    // Scans over lines read again (the lines a text table left) live only as long as those
    // lines; they are kept apart and dropped together with them.
    const void* document_end = nullptr;
    std::map<FenceKey, FenceScanSegment> batch_fence_segments;
    std::map<ElementKey, ElementScanSegment> batch_element_segments;
    // The container each list of lines read again is read inside (by the address just past its
    // last line): those lines come without the prefixes of that container and the ones above it.
    std::map<const void*, std::size_t> batch_containers;

    std::map<FenceKey, FenceScanSegment>& fences_for(const void* list_end) {
        return list_end == document_end ? fence_segments : batch_fence_segments;
    }
    std::map<ElementKey, ElementScanSegment>& elements_for(const void* list_end) {
        return list_end == document_end ? element_segments : batch_element_segments;
    }
    ElementEndCache element_ends;
    // Longest run of the document's top-level closing fences from each index entry on.
    std::vector<std::uint64_t> backtick_suffix_max;
    std::vector<std::uint64_t> tilde_suffix_max;
};

}  // namespace varne
