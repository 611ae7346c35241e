#pragma once

#include <string>

#include "util/ExitCode.h"

namespace quarl_agent {

// The agent's commands for policy authors and scripts, without a browser:
//
//   dlp-agent --check FILE      validates a policy
//   dlp-agent --scan FILE [--policy P] [--content-type T]
//             [--content-encoding E] [--url U]
//                               runs a policy over one file and prints its
//                               decision line
//
// Each writes what it has to say to `out` (the decision line, the check's
// summary) and `error` (what went wrong) and returns the exit code.
class PolicyCommands {
  public:
    struct ScanInput {
        std::wstring file;
        std::wstring policyFile;  // empty: the built-in default policy
        // Either given: `file` is a bare body of this type and encoding;
        // neither: an unmasked HTTP-DATA content as the component writes it
        // (a file that does not open with a request line is a bare body).
        std::wstring contentType;
        std::wstring contentEncoding;
        std::wstring url;
    };

    // The exit codes, from the tools' one table (util/ExitCode.h).
    static constexpr int kAllowed = quarl_util::kExitOk;       // --check: the policy loads
    static constexpr int kBlocked = quarl_util::kExitBlocked;  // --scan: the verdict is block
    static constexpr int kFailed =
        quarl_util::kExitBadInput;  // the policy or the file cannot be used

    static int check(const std::wstring& policyFile, std::string& out, std::string& error);
    static int scan(const ScanInput& input, std::string& out, std::string& error);
};

}  // namespace quarl_agent
