#pragma once

#include <algorithm>
#include <cstdio>
#include <vector>

namespace quarl_bench {

// One figure per round of an interleaved benchmark (a ratio, or a time), and
// their smallest and middle values. The rounds' figures are kept in the order
// they came; min and median sort a copy.
class RoundFigures {
  public:
    void add(double value) { values_.push_back(value); }
    bool empty() const { return values_.empty(); }

    double min() const { return *std::min_element(values_.begin(), values_.end()); }
    // The middle value (the mean of the two middle ones for an even count).
    double median() const {
        std::vector<double> sorted = values_;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }

    // "NAME: min X, median Y (N rounds)" on a line of its own.
    void print(const char* name) const {
        if (empty()) {
            return;
        }
        std::printf("%s: min %.2f, median %.2f (%u rounds)\n", name, min(), median(),
                    static_cast<unsigned>(values_.size()));
    }

  private:
    std::vector<double> values_;
};

}  // namespace quarl_bench
