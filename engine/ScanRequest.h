#pragma once

#include <cstdint>
#include <string>

#include "engine/policy/Policy.h"

namespace quarl_agent {

// What the caller knows of a request before its bytes are scanned.
struct ScanRequest {
    enum class Input {
        kHttpData,  // an HTTP-DATA content (request line, headers, body), unmasked
        kBody,      // a bare body, described by contentType and contentEncoding
    };

    Input input = Input::kHttpData;
    std::string url;              // the request's full URL; for kHttpData, empty
                                  // means "https://" + Host header + path
    std::string method;           // kBody only; kHttpData reads the request line
    std::string contentType;      // kBody only; kHttpData reads the headers
    std::string contentEncoding;  // kBody only
    std::string session;
    int64_t requestId = 0;
    int64_t timeMilliseconds = 0;          // the decision's time; 0: when the scan finishes
    ScanSource source = ScanSource::kWeb;  // only the rules that judge it apply
    std::string fileName;                  // scanned as the scope "filename" when not empty
};

}  // namespace quarl_agent
