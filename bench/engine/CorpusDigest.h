#pragma once

#include <cstdint>
#include <string_view>

namespace quarl_bench {

// A generated corpus's fingerprint, FNV-1a over its bodies' bytes in
// order, so that runs of different builds show they read the same bytes.
class CorpusDigest {
  public:
    void add(std::string_view bytes) {
        for (char c : bytes) {
            value_ = (value_ ^ static_cast<uint8_t>(c)) * 1099511628211ull;
        }
    }
    unsigned long long value() const { return value_; }

  private:
    unsigned long long value_ = 14695981039346656037ull;
};

}  // namespace quarl_bench
