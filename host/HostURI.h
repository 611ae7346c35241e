#pragma once

// The host's URIs: absolute http and https URLs.
//
//   scheme "://" [userinfo "@"] host [":" port] [path] ["?" query] ["#" fragment]
//
// The scheme is compared and stored in lower case; the host (a name, an
// address, or an IPv6 address in brackets) must not be empty; a port is 1 to
// 65535 (the scheme's default when absent). GetPath is everything after the
// host and port (path, query and fragment), "/" when that is empty, with a
// "/" put in front of anything else that does not start with one; the path a
// request sends stops before the fragment. GetSpec is the text as given.
//
// Thread safety: immutable after parsing.

#include <string>

#include "xpcom/nsISupportsImpl.h"
#include "xpcom/nsIURI.h"

namespace quarl_host {

class HostURI final : public nsIURI {
  public:
    NS_DECL_THREADSAFE_ISUPPORTS

    struct Parts {
        std::string spec;
        std::string scheme;  // lower case: "http" or "https"
        std::string host;
        int port = 0;
        std::string path;         // what GetPath returns
        std::string requestPath;  // path without the fragment: what a request sends
    };

    // Fills `parts`, or returns false with the reason in `*error`.
    static bool parse(const std::string& spec, Parts* parts, std::string* error);
    // A new URI with one reference, or null (reason in `*error`).
    static HostURI* create(const std::string& spec, std::string* error);

    NS_IMETHOD GetSpec(nsACString& spec) override;
    NS_IMETHOD GetPath(nsACString& path) override;
    NS_IMETHOD SchemeIs(const char* scheme, bool* result) override;

    const Parts& parts() const { return parts_; }

  private:
    explicit HostURI(Parts parts) : parts_(std::move(parts)) {}
    ~HostURI() = default;

    const Parts parts_;
};

}  // namespace quarl_host
