#pragma once

#include <string>

namespace quarl_agent {

// What the installer's uninstall runs (dlp-agent --uninstall-cleanup): removes
// the files the service made that are no record of anything: its log, the
// content folder and the forwarding spool with what is in them, and the
// policy file when it is still byte for byte the built-in default (an
// administrator's changed policy stays, and so does the decisions file).
// It first stops the service if it still runs. Each path may be empty (nothing to do). Returns the
// exit code: 0, also when something was already gone; 1 when something could not be removed (named
// on the standard error stream).
class UninstallCleanup {
  public:
    struct Paths {
        std::wstring policyFile;
        std::wstring logFile;
        std::wstring contentDirectory;
        std::wstring spoolDirectory;
    };

    static int run(const Paths& paths);
};

}  // namespace quarl_agent
