#pragma once

namespace quarl_util {

// Log levels: a plain int on every interface. Higher is more severe; a logger
// writes a statement whose level is at least its threshold.
namespace LogLevel {
constexpr int kFinest = 0;  // constructor/destructor traces, callbacks
constexpr int kFiner = 1;
constexpr int kFine = 2;  // status-code lines
constexpr int kInfo = 3;  // the default threshold
constexpr int kAdmin = 4;
constexpr int kWarning = 5;  // recoverable problems
constexpr int kSevere = 6;   // failures, exception texts
constexpr int kDefaultThreshold = kInfo;
}  // namespace LogLevel

}  // namespace quarl_util
