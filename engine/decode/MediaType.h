#pragma once

#include <string>
#include <string_view>

namespace quarl_agent {

// A Content-Type value: "type/subtype; name=value; ...", the type in lower
// case and the parameters the engine needs (the multipart boundary and the
// charset, unquoted). Lenient: what cannot be parsed leaves the fields empty.
class MediaType {
  public:
    static MediaType parse(std::string_view value);

    const std::string& type() const { return type_; }  // "multipart/form-data"
    const std::string& boundary() const { return boundary_; }
    const std::string& charset() const { return charset_; }  // as given, unquoted

    bool isForm() const { return type_ == "application/x-www-form-urlencoded"; }
    bool isMultipart() const { return type_.compare(0, 10, "multipart/") == 0; }
    bool isJson() const;
    bool isHtml() const { return type_ == "text/html" || type_ == "application/xhtml+xml"; }
    bool isPdf() const { return type_ == "application/pdf" || type_ == "application/x-pdf"; }

  private:
    std::string type_;
    std::string boundary_;
    std::string charset_;
};

}  // namespace quarl_agent
