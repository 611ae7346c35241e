/*
 * Splits a Content-Type value at its semicolons into a lower-case type and the two parameters
 * kept, boundary and charset; isJson() then compares that stored type, relying on its case being
 * folded already.
 */
#include "engine/decode/MediaType.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

constexpr size_t kMaxBoundary = 70;

std::string_view trim(std::string_view s) {
    return TextClass::trimmed(s);
}

std::string lowered(std::string_view s) {
    return TextClass::lowered(s);
}

}  // namespace

// Each turn drops what came before the current semicolon and looks for the next. If a parameter is
// repeated, the last one wins.
MediaType MediaType::parse(std::string_view value) {
    MediaType m;
    size_t semicolon = value.find(';');
    m.type_ = lowered(trim(value.substr(0, semicolon)));
    while (semicolon != std::string_view::npos) {
        value.remove_prefix(semicolon + 1);
        // A quoted value may hold a ';'.
        std::string_view param = trim(value);
        const size_t eq = param.find('=');
        if (eq == std::string_view::npos) {
            semicolon = value.find(';');
            continue;
        }
        const std::string name = lowered(trim(param.substr(0, eq)));
        std::string_view v = trim(param.substr(eq + 1));
        if (!v.empty() && v.front() == '"') {
            const size_t close = v.find('"', 1);
            const std::string_view inner =
                v.substr(1, close == std::string_view::npos ? v.npos : close - 1);
            // Offset in value just past the closing quote, so a semicolon inside the quotes is not
            // taken as a separator. For boundary="a;b" after one space it is 10 + 1 + 3 + 1 = 15.
            const size_t consumed =
                static_cast<size_t>(v.data() - value.data()) + 1 + inner.size() + 1;
            if (name == "boundary") {
                m.boundary_ = std::string(inner);
            } else if (name == "charset") {
                m.charset_ = std::string(inner);
            }
            semicolon =
                consumed < value.size() ? value.find(';', consumed) : std::string_view::npos;
            continue;
        }
        // v still holds everything to the end of the header value, so later parameters are cut off
        // here.
        v = trim(v.substr(0, v.find(';')));
        if (name == "boundary") {
            m.boundary_ = std::string(v);
        } else if (name == "charset") {
            m.charset_ = std::string(v);
        }
        semicolon = value.find(';');
    }
    // An overlong boundary is dropped whole, not shortened, and then looks the same as a missing
    // one.
    if (m.boundary_.size() > kMaxBoundary) {
        m.boundary_.clear();
    }
    return m;
}

bool MediaType::isJson() const {
    if (type_ == "application/json" || type_ == "text/json" || type_ == "application/x-ndjson" ||
        type_ == "application/jsonl" || type_ == "application/x-json") {
        return true;
    }
    // The size test keeps the subtraction from wrapping and refuses a bare "+json";
    // application/ld+json passes.
    return type_.size() > 5 && type_.compare(type_.size() - 5, 5, "+json") == 0;
}

}  // namespace quarl_agent
