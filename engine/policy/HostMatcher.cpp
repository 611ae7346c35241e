/*
 * Cuts the host out of a URL by searching for delimiters, without checking that the rest is well
 * formed, and compares hosts with suffix lists. originOf() builds on hostOf(), so both see the
 * same host.
 */
#include "engine/policy/HostMatcher.h"

#include "engine/detect/TextClass.h"

namespace quarl_agent {

namespace {

// The authority's bounds in `url`; false when there is none.
bool authorityOf(std::string_view url, size_t& begin, size_t& end) {
    const size_t scheme = url.find("://");
    if (scheme == std::string_view::npos) {
        return false;
    }
    begin = scheme + 3;
    end = url.find_first_of("/?#", begin);
    if (end == std::string_view::npos) {
        end = url.size();
    }
    return end > begin;
}

}  // namespace

std::string HostMatcher::hostOf(std::string_view url) {
    size_t begin = 0;
    size_t end = 0;
    if (!authorityOf(url, begin, end)) {
        return std::string();
    }
    std::string_view authority = url.substr(begin, end - begin);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        authority.remove_prefix(at + 1);
    }
    // A bracketed IPv6 address has colons of its own, so it is cut at ']' before any search for a
    // port: "[::1]:8080" gives "[::1]".
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        return TextClass::lowered(
            authority.substr(0, close == std::string_view::npos ? authority.npos : close + 1));
    }
    std::string host = TextClass::lowered(authority.substr(0, authority.find(':')));
    // Without this, "example.com." would not match the suffix "example.com".
    while (!host.empty() && host.back() == '.') {
        host.pop_back();
    }
    return host;
}

std::string HostMatcher::originOf(std::string_view url) {
    const std::string host = hostOf(url);
    if (host.empty()) {
        return std::string();
    }
    return TextClass::lowered(url.substr(0, url.find("://"))) + "://" + host;
}

bool HostMatcher::matches(std::string_view host, const std::vector<std::string>& suffixes) {
    for (const std::string& s : suffixes) {
        if (host.size() == s.size() && host == s) {
            return true;
        }
        // The comparison is exact, so both sides must already be in lower case.
        if (host.size() > s.size() && host.compare(host.size() - s.size(), s.size(), s) == 0 &&
            host[host.size() - s.size() - 1] == '.') {
            return true;
        }
    }
    return false;
}

}  // namespace quarl_agent
