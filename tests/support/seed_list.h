// The seeds a replay of a random tester runs, from its command line: a list of seeds and
// ranges "a-b" separated by commas ("1-30,57"). std::stoull's exceptions for what is not a
// number.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace testprog {

inline std::vector<std::uint64_t> SeedList(const std::string& text) {
    std::vector<std::uint64_t> out;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        auto dash = item.find('-');
        if (dash != std::string::npos && dash > 0) {
            std::uint64_t a = std::stoull(item.substr(0, dash)), b = std::stoull(item.substr(dash + 1));
            for (std::uint64_t s = a; s <= b; ++s) out.push_back(s);
        } else if (!item.empty()) {
            out.push_back(std::stoull(item));
        }
    }
    return out;
}

}  // namespace testprog
