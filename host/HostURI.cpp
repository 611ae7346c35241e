#include "host/HostURI.h"

#include <new>

#include "host/HeaderList.h"
#include "xpcom/nsCString.h"

namespace quarl_host {

NS_IMPL_ISUPPORTS(HostURI, nsIURI)

bool HostURI::parse(const std::string& spec, Parts* parts, std::string* error) {
    const size_t separator = spec.find("://");
    if (separator == std::string::npos) {
        *error = "not an absolute URL (no \"://\"): " + spec;
        return false;
    }
    std::string scheme = spec.substr(0, separator);
    if (HeaderList::equalsIgnoringCase(scheme, "http")) {
        scheme = "http";
    } else if (HeaderList::equalsIgnoringCase(scheme, "https")) {
        scheme = "https";
    } else {
        *error = "unsupported scheme \"" + scheme + "\" (http and https only): " + spec;
        return false;
    }
    const size_t authorityStart = separator + 3;
    size_t authorityEnd = spec.find_first_of("/?#", authorityStart);
    if (authorityEnd == std::string::npos) {
        authorityEnd = spec.size();
    }
    std::string authority = spec.substr(authorityStart, authorityEnd - authorityStart);
    // User information ("user:password@") is part of the spec, not of the host.
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) {
        authority.erase(0, at + 1);
    }
    int port = scheme == "https" ? 443 : 80;
    const size_t colon = authority.rfind(':');
    if (colon != std::string::npos && authority.find(']', colon) == std::string::npos) {
        const std::string digits = authority.substr(colon + 1);
        long value = 0;
        bool valid = !digits.empty() && digits.size() <= 5;
        for (char c : digits) {
            valid = valid && c >= '0' && c <= '9';
            value = value * 10 + (c - '0');
        }
        if (!valid || value < 1 || value > 65535) {
            *error = "bad port \"" + digits + "\": " + spec;
            return false;
        }
        port = static_cast<int>(value);
        authority.resize(colon);
    }
    if (authority.empty()) {
        *error = "no host: " + spec;
        return false;
    }
    std::string path = spec.substr(authorityEnd);
    if (path.empty() || path[0] != '/') {
        path.insert(0, "/");
    }
    std::string requestPath = path.substr(0, path.find('#'));
    parts->spec = spec;
    parts->scheme = scheme;
    parts->host = authority;
    parts->port = port;
    parts->path = path;
    parts->requestPath = requestPath;
    return true;
}

HostURI* HostURI::create(const std::string& spec, std::string* error) {
    Parts parts;
    if (!parse(spec, &parts, error)) {
        return nullptr;
    }
    HostURI* uri = new (std::nothrow) HostURI(std::move(parts));
    if (uri == nullptr) {
        *error = "out of memory";
        return nullptr;
    }
    uri->AddRef();
    return uri;
}

NS_IMETHODIMP HostURI::GetSpec(nsACString& spec) {
    return NS_CStringSetData(spec, parts_.spec.data(), static_cast<uint32_t>(parts_.spec.size()));
}

NS_IMETHODIMP HostURI::GetPath(nsACString& path) {
    return NS_CStringSetData(path, parts_.path.data(), static_cast<uint32_t>(parts_.path.size()));
}

NS_IMETHODIMP HostURI::SchemeIs(const char* scheme, bool* result) {
    if (result == nullptr) {
        return NS_ERROR_NULL_POINTER;
    }
    *result = scheme != nullptr && HeaderList::equalsIgnoringCase(parts_.scheme, scheme);
    return NS_OK;
}

}  // namespace quarl_host
