#pragma once

// Runs dlp-browser.exe (next to the test executable) as a separate process
// and collects what it printed. Standard output and error go to temporary
// files, so neither can fill a pipe and stall the host; the host is waited
// for with a time-out, and terminated by its own handle if it overruns.

#include <string>
#include <vector>

#include "tests/host/JsonLine.h"

struct HostRun {
    bool finished = false;  // false when the host had to be terminated
    unsigned long exitCode = 0;
    std::string out;
    std::string err;

    std::vector<std::string> outLines() const;
    // Every output line parsed; a line that is not a JSON object fails the test.
    std::vector<JsonLine> jsonLines() const;
};

class HostProcess {
  public:
    // The folder of the test executable, with a trailing backslash (UTF-8).
    static std::string binDirectory();
    // `componentMode`, when not empty, is given to the test component as
    // DLP_TEST_COMPONENT_MODE.
    static HostRun run(const std::vector<std::string>& args, const std::string& componentMode = "");
    // Writes `text` to a new temporary file and returns its path (UTF-8).
    static std::string writeTempFile(const std::string& name, const std::string& text);
};
