#include "util/Date.h"

#ifdef _WIN32
#include <sys/timeb.h>
#else
#include <chrono>
#endif

namespace quarl_util {

Date::Date() : milliseconds_(nowMilliseconds()) {}

Date::~Date() = default;

int64_t Date::nowMilliseconds() {
#ifdef _WIN32
    // The run-time library's 64-bit time-and-milliseconds query.
    __timeb64 now{};
    _ftime64_s(&now);
    return static_cast<int64_t>(now.time) * 1000 + now.millitm;
#else
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    using std::chrono::system_clock;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
#endif
}

}  // namespace quarl_util
