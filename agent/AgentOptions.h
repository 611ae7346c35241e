#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_agent {

// The agent's command line:
//   dlp-agent [--policy FILE] [--content-dir DIR] [--decisions FILE]
//             [--log FILE] [--install-dir DIR] [--verdict allow|block]
//   dlp-agent --install-service [same options]   dlp-agent --uninstall-service
//   dlp-agent --check FILE
//   dlp-agent --scan FILE [--policy FILE] [--content-type TYPE]
//             [--content-encoding ENC] [--url URL]
//   dlp-agent --help
//   dlp-agent --uninstall-cleanup [--policy FILE] [--log FILE] [--content-dir DIR]
//             [--forward-spool DIR]
// Forwarding (with any of the first two forms):
//   [--forward tcp://HOST:PORT [--forward-spool DIR] [--forward-spool-mb N]]
class AgentOptions {
  public:
    enum class Mode {
        Foreground,
        Service,
        InstallService,
        UninstallService,
        Help,
        Check,
        Scan,
        UninstallCleanup
    };

    Mode mode = Mode::Foreground;
    std::wstring policyFile;
    std::wstring contentDirectory;  // empty: the default
    std::wstring decisionsFile;
    std::wstring logFile;
    std::wstring installDirectory;  // empty: the executable's folder
    // Empty: the policy decides. "allow" or "block": one fixed verdict for
    // every request instead (for trials of the service and tests).
    std::wstring verdict;
    std::wstring checkFile;  // --check
    std::wstring scanFile;   // --scan, with the three below
    std::wstring contentType;
    std::wstring contentEncoding;
    std::wstring url;
    std::wstring forward;         // --forward tcp://HOST:PORT: decisions to syslog
    std::wstring forwardSpool;    // empty: the decisions file's name + ".spool"
    std::wstring forwardSpoolMb;  // the spool's limit in MiB; empty: 64

    // Parses the arguments after the program name; false with `error` for an
    // unknown option, a missing value or a repeated option.
    static bool parse(const std::vector<std::wstring>& arguments, AgentOptions& options,
                      std::wstring& error);
    // The options that reproduce these settings, for the service's command line.
    std::vector<std::wstring> serviceArguments() const;
    static const wchar_t* helpText();
    static constexpr uint64_t kDefaultSpoolMb = 64;
    // --forward-spool-mb in bytes (the default without it); 0 when invalid.
    static uint64_t spoolLimitBytes(const AgentOptions& options);
};

}  // namespace quarl_agent
