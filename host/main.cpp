// dlp-browser: a browser host for component modules (see CommandLine.h for
// the command line and BrowserHost.h for what it does).

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <cstdio>
#include <iostream>
#include <string>
#include <vector>

#include "host/BrowserHost.h"
#include "host/CommandLine.h"
#include "host/MemoryNetwork.h"
#include "host/WinHttpNetwork.h"
#include "util/ExitCode.h"
#include "util/ToolVersion.h"
#include "util/Utf8Text.h"

namespace {

std::vector<std::string> commandLineArguments() {
    std::vector<std::string> args;
    int count = 0;
    wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return args;
    }
    for (int i = 1; i < count; ++i) {
        args.push_back(quarl_util::Utf8Text::fromWide(argv[i]));
    }
    LocalFree(argv);
    return args;
}

}  // namespace

int main() {
    // Lines end in "\n" alone, whatever the console or pipe.
    _setmode(_fileno(stdout), _O_BINARY);
    quarl_host::HostOptions options;
    try {
        options = quarl_host::CommandLine::parse(commandLineArguments());
    } catch (const quarl_host::UsageError& e) {
        std::cerr << "dlp-browser: " << e.what() << "\nTry 'dlp-browser --help' for the usage.\n";
        return quarl_util::kExitUsage;
    } catch (const quarl_host::InputFileError& e) {
        std::cerr << "dlp-browser: " << e.what() << "\n";
        return quarl_util::kExitBadInput;
    }
    if (options.help) {
        std::cout << quarl_host::CommandLine::helpText();
        return quarl_util::kExitOk;
    }
    if (options.version) {
        std::cout << "dlp-browser " << quarl_util::projectVersion() << "\n";
        return quarl_util::kExitOk;
    }
    quarl_host::MemoryNetwork memory;
    quarl_host::WinHttpNetwork::Options winHttpOptions;
    winHttpOptions.pin = options.pin;
    quarl_host::WinHttpNetwork winHttp(winHttpOptions);
    quarl_host::Network* network = &memory;
    if (options.network == quarl_host::NetworkKind::kWinHttp) {
        std::string error;
        if (!winHttp.open(&error)) {
            std::cerr << "dlp-browser: " << error << "\n";
            return quarl_util::kExitUnavailable;
        }
        network = &winHttp;
    }
    int failures = 0;
    {
        quarl_host::BrowserHost host(*network, std::cerr);
        std::string error;
        if (!host.start(options.modulePath, &error)) {
            std::cerr << "dlp-browser: " << error << "\n";
            return quarl_util::kExitUnavailable;
        }
        for (const auto& request : options.requests) {
            const quarl_host::RequestOutcome outcome = host.run(request);
            std::cout << outcome.toJsonLine() << "\n" << std::flush;
            if (!outcome.error.empty()) {
                ++failures;
            }
        }
        host.shutdown();
    }
    return failures == 0 ? quarl_util::kExitOk : quarl_util::kExitFailed;
}
