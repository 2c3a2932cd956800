#pragma once

#include <initializer_list>

// Port numbers of the outside reader APIs: 1-16 serial ports, 1001-1016 USB.
namespace SdtPorts {

struct Range {
    int first;
    int last;
    bool contains(int port) const { return port >= first && port <= last; }
};

constexpr Range Usb{1001, 1016};
constexpr Range Serial{1, 16};

// Tries the ports of `ranges` in rising order until `open` gives 0. Returns 0,
// or the last attempt's result when none opens.
template <typename Open> int search(std::initializer_list<Range> ranges, Open open) {
    int result = 0;
    for (const Range& range : ranges) {
        for (int port = range.first; port <= range.last; ++port) {
            result = open(port);
            if (result == 0)
                return 0;
        }
    }
    return result;
}

} // namespace SdtPorts
