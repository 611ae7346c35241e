// dlp-inspect: see InspectCommand.h, or run it with --help.

#include <iostream>
#include <string>
#include <vector>

#include "tools/dlp-inspect/InspectCommand.h"

#if defined(_WIN32)
#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#endif

int main(int argc, char** argv) {
#if defined(_WIN32)
    // Unmasked content is binary, and frames read from the standard input are
    // too: no CR LF translation on either stream.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    const std::vector<std::string> args(argv + 1, argv + argc);
    return quarl_inspect::InspectCommand::run(args, std::cin, std::cout, std::cerr);
}
