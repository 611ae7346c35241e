#include "util/ExitCode.h"

namespace quarl_util {

const char* exitCodeHelp() {
    return "Exit codes (the same for every tool of this project):\n"
           "  0  done; dlp-agent --scan: the verdict is allow or report\n"
           "  1  dlp-agent --scan: the verdict is block (no error exits 1)\n"
           "  2  the command line is wrong: an unknown option, a missing value, an\n"
           "     option given twice, or one that has no effect with the others\n"
           "  3  a file or input named on the command line cannot be read or used\n"
           "     (a policy with an error, a body file, a script, bytes that do not decode)\n"
           "  4  a module, library, pipe, port or system service cannot be used\n"
           "  5  the work failed part way (a request could not be made, opened or sent)\n";
}

}  // namespace quarl_util
