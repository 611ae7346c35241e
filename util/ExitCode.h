#pragma once

namespace quarl_util {

// The exit codes of every tool of this project (dlp-agent, dlp-browser,
// dlp-inspect, dlp-test-agent, the test web server), one table, so that a
// script reads each code the same whichever tool it ran. The verdict of
// `dlp-agent --scan` has codes of its own that no error uses.
enum ExitCode : int {
    kExitOk = 0,           // done; --scan: the verdict is allow or report
    kExitBlocked = 1,      // dlp-agent --scan: the verdict is block (nothing else exits 1)
    kExitUsage = 2,        // the command line is wrong
    kExitBadInput = 3,     // a file or input named on the command line cannot be read or used
    kExitUnavailable = 4,  // a module, library, pipe, port or system service cannot be used
    kExitFailed = 5,       // the work failed part way (a dlp-browser request could not be sent)
};

// The table above as text for the tools' --help, lines of at most 78
// characters ending in a line end.
const char* exitCodeHelp();

}  // namespace quarl_util
