#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quarl_agent {

// Host names of URLs, matched against lists of host suffixes: the suffix
// "example.com" covers "example.com" and "www.example.com", not
// "badexample.com".
class HostMatcher {
  public:
    // The host of "scheme://[user@]host[:port]/...", in lower case; empty
    // when the URL has none.
    static std::string hostOf(std::string_view url);
    // The "scheme://host" part of a URL (empty when it has no host).
    static std::string originOf(std::string_view url);
    static bool matches(std::string_view host, const std::vector<std::string>& suffixes);
};

}  // namespace quarl_agent
