// Policy texts: each is either a policy, compiled into an engine, or a
// PolicyError with a line and column inside the text.
#include <cstdlib>
#include <string>

#include "engine/PolicyEngine.h"
#include "engine/policy/PolicyError.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        quarl_agent::PolicyEngine::load(text, "fuzz.toml");
    } catch (const quarl_agent::PolicyError& e) {
        if (e.line() < 0 || e.column() < 0 || e.message().empty()) {
            std::abort();
        }
    }
    return 0;
}
