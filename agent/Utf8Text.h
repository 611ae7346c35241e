#pragma once

#include <cstdint>
#include <string>

namespace quarl_agent {

// UTF-8 for the agent's files and messages. Any thread may call these.

// Appends the UTF-8 bytes of one code point (at most U+10FFFF).
void appendUtf8(std::string& out, uint32_t codePoint);

// The UTF-8 form of wide text: UTF-16 where wchar_t is 16 bits (surrogate
// pairs joined), UTF-32 where it is 32 bits. A lone surrogate or a value past
// U+10FFFF becomes U+FFFD.
std::string toUtf8(const std::wstring& text);

// Wide text from UTF-8 (UTF-16 or UTF-32 as above). A byte that does not
// begin a well-formed sequence, an over-long form, a surrogate or a value
// past U+10FFFF becomes U+FFFD.
std::wstring fromUtf8(const std::string& text);

}  // namespace quarl_agent
