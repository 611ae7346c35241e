#include "util/DebugOutput.h"

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#endif

namespace quarl_util {

namespace {

// Function-local statics: debugOutput may be called while other process-wide
// objects are constructed or destroyed.
std::mutex& outputMutex() {
    static std::mutex mutex;
    return mutex;
}

DebugOutputHook& currentHook() {
    static DebugOutputHook hook;
    return hook;
}

void writeToDebugger(const std::wstring& text) {
#ifdef _WIN32
    OutputDebugStringW(text.c_str());
#else
    std::string narrow;
    narrow.reserve(text.size());
    for (wchar_t c : text) {
        const auto unit = static_cast<uint32_t>(c);
        narrow.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    }
    std::fputs(narrow.c_str(), stderr);
#endif
}

}  // namespace

void debugOutput(const std::wstring& text) {
    std::lock_guard<std::mutex> lock(outputMutex());
    if (currentHook()) {
        currentHook()(text);
    } else {
        writeToDebugger(text);
    }
}

DebugOutputHook setDebugOutputHookForTesting(DebugOutputHook hook) {
    std::lock_guard<std::mutex> lock(outputMutex());
    std::swap(currentHook(), hook);
    return hook;
}

}  // namespace quarl_util
