#pragma once

// Hex tables for byte-layout tests: "01 41 FF" <-> bytes.

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_test {

// Parses pairs of hex digits; spaces, line breaks and "|" separators are
// ignored. Aborts the test program on a malformed table.
std::vector<uint8_t> fromHex(const std::string& table);
// Upper-case pairs separated by single spaces.
std::string toHex(const uint8_t* bytes, size_t count);
inline std::string toHex(const std::vector<uint8_t>& bytes) {
    return toHex(bytes.data(), bytes.size());
}
// The canonical form of a table, for comparing with toHex.
inline std::string normalHex(const std::string& table) {
    return toHex(fromHex(table));
}

}  // namespace quarl_test
