#pragma once

#include <string>
#include <vector>

namespace quarl_agent {

// The agent's command line:
//   dlp-agent [--policy FILE] [--content-dir DIR] [--decisions FILE]
//             [--log FILE] [--install-dir DIR] [--verdict allow|block]
//             [--content-analysis user|system|off] [--ca-pipe BASE]
//   dlp-agent --install-service [same options]   dlp-agent --uninstall-service
//   dlp-agent --check FILE
//   dlp-agent --scan FILE [--policy FILE] [--content-type TYPE]
//             [--content-encoding ENC] [--url URL]
//   dlp-agent --help
class AgentOptions {
  public:
    enum class Mode { Foreground, Service, InstallService, UninstallService, Help, Check, Scan };

    Mode mode = Mode::Foreground;
    std::wstring policyFile;
    std::wstring contentDirectory;  // empty: the default
    std::wstring decisionsFile;
    std::wstring logFile;
    std::wstring installDirectory;  // empty: the executable's folder
    // Empty: the policy decides. "allow" or "block": one fixed verdict for
    // every request instead (for trials of the service and tests).
    std::wstring verdict;
    // The browsers' Content Analysis pipe: "user", "system" or "off"; empty:
    // user in the foreground, system as a service. caPipe: the pipe's base
    // name; empty: the browsers' default for that choice.
    std::wstring contentAnalysis;
    std::wstring caPipe;
    std::wstring checkFile;  // --check
    std::wstring scanFile;   // --scan, with the three below
    std::wstring contentType;
    std::wstring contentEncoding;
    std::wstring url;

    // Parses the arguments after the program name; false with `error` for an
    // unknown option, a missing value or a repeated option.
    static bool parse(const std::vector<std::wstring>& arguments, AgentOptions& options,
                      std::wstring& error);
    // The options that reproduce these settings, for the service's command line.
    std::vector<std::wstring> serviceArguments() const;
    static const wchar_t* helpText();
};

}  // namespace quarl_agent
