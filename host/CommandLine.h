#pragma once

// The host's command line and script lines.
//
//   dlp-browser [HOST OPTIONS] [--sync] [--header "Name: value"]...
//               [--body TEXT | --body-file FILE] METHOD URL
//   dlp-browser [HOST OPTIONS] --script FILE
//   HOST OPTIONS: [--module PATH] [--network memory|winhttp] [--pin SHA256]
//   dlp-browser --help | --version
//
// A script holds one request per line in the same syntax as the request part
// above (no host options, --script or --help). --pin needs --network winhttp. Words are separated
// by spaces or tabs; "double quotes" group words and take \" and \\ as escapes, 'single quotes'
// group words literally. Empty lines and lines starting with # are skipped; lines may end in CR LF,
// and a leading UTF-8 byte order mark is ignored. Body files are opened (to see that they can be
// read), and every line is checked, before anything runs, so a bad script runs no request at all; a
// body file is read only when its request sends it.

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "util/CertificatePin.h"

namespace quarl_host {

struct RequestSpec {
    bool sync = false;
    std::vector<std::pair<std::string, std::string>> headers;  // in the order given
    std::optional<std::string> body;                           // --body: the upload body's bytes
    std::optional<std::string> bodyFile;  // --body-file: the file to stream it from
    std::string method;
    std::string url;
};

enum class NetworkKind { kMemory, kWinHttp };

struct HostOptions {
    bool help = false;
    bool version = false;
    std::optional<std::string> modulePath;
    NetworkKind network = NetworkKind::kMemory;
    std::optional<quarl_util::CertificatePin> pin;  // the one HTTPS certificate accepted
    std::vector<RequestSpec> requests;
};

// Bad arguments or a bad script line (exit status 2).
class UsageError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A body file or script that cannot be read (exit status 3).
class InputFileError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

class CommandLine {
  public:
    // `args` without the program name. Throws UsageError or InputFileError.
    static HostOptions parse(const std::vector<std::string>& args);
    // Splits one script line into words. Throws UsageError on an open quote.
    static std::vector<std::string> splitWords(const std::string& line);
    // The --help text, the exit codes of every tool at its end.
    static std::string helpText();
    // Parses one script line's words (the request options and METHOD URL);
    // `where` prefixes messages ("script F line N: "). Throws UsageError or
    // InputFileError.
    static RequestSpec parseRequest(const std::vector<std::string>& words,
                                    const std::string& where);
};

}  // namespace quarl_host
