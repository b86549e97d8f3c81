// Test data written as hex text.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

namespace test_data {

// The bytes of a string of hex digit pairs ("00ff..."); a trailing odd
// digit is ignored.
inline std::vector<uint8_t> from_hex(const char *hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; hex[i] && hex[i + 1]; i += 2) {
        out.push_back((uint8_t)std::stoi(std::string(hex + i, 2), nullptr, 16));
    }
    return out;
}

}  // namespace test_data
