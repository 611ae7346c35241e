#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace quarl_agent {

// The agent's command line:
//   dlp-agent [--policy FILE] [--content-dir DIR] [--decisions FILE]
//             [--log FILE] [--install-dir DIR] [--verdict allow|block]
//             [--keep-content DIR]
//             [--content-analysis user|system|off] [--ca-pipe BASE]
//   dlp-agent --install-service [same options]   dlp-agent --uninstall-service
//   dlp-agent --check FILE
//   dlp-agent --scan FILE [--policy FILE] [--content-type TYPE]
//             [--content-encoding ENC] [--url URL]
//   dlp-agent --help | --version
//   dlp-agent --uninstall-cleanup [--policy FILE] [--log FILE] [--content-dir DIR]
//             [--forward-spool DIR]
// Forwarding (with any of the first two forms):
//   [--forward tcp://HOST:PORT | --forward tls://HOST:PORT --forward-pin SHA256]
//   [--forward-spool DIR] [--forward-spool-mb N]
class AgentOptions {
  public:
    enum class Mode {
        Foreground,
        Service,
        InstallService,
        UninstallService,
        Help,
        Version,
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
    // Not empty: a copy of every content file, still masked, goes there with
    // its key beside it, for dlp-inspect (off by default; for trials only).
    std::wstring keepContentDirectory;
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
    std::wstring forward;         // --forward tcp://HOST:PORT: decisions to syslog
    std::wstring forwardSpool;    // empty: the decisions file's name + ".spool"
    std::wstring forwardSpoolMb;  // the spool's limit in MiB; empty: 64
    // tls:// only, and needed there: the SHA-256 of the collector's certificate.
    std::wstring forwardPin;

    // Parses the arguments after the program name through the option table
    // (one row per option in AgentOptions.cpp); false with `error` for an
    // unknown option, a missing value, a repeated option or one that has no
    // effect with the others (--scan with --verdict).
    static bool parse(const std::vector<std::wstring>& arguments, AgentOptions& options,
                      std::wstring& error);
    // The options that reproduce these settings, for the service's command line.
    std::vector<std::wstring> serviceArguments() const;
    // The --help text, the exit codes of every tool at its end.
    static std::wstring helpText();
    static constexpr uint64_t kDefaultSpoolMb = 64;
    // --forward-spool-mb in bytes (the default without it); 0 when invalid.
    static uint64_t spoolLimitBytes(const AgentOptions& options);
};

}  // namespace quarl_agent
