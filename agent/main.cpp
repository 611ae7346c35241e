// dlp-agent.exe: the local DLP agent, in the foreground or as a service.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/AgentRunner.h"
#include "agent/PolicyCommands.h"
#include "agent/ServiceHost.h"
#include "agent/UninstallCleanup.h"
#include "util/ExitCode.h"
#include "util/ScopedHandle.h"
#include "util/SystemErrorText.h"
#include "util/ToolVersion.h"

namespace {

HANDLE gStopEvent = nullptr;     // set by Ctrl+C, Ctrl+Break or the console closing
HANDLE gStoppedEvent = nullptr;  // set once the agent has stopped
// The system ends the process shortly after the handler returns from a
// close, log-off or shut-down event: the handler waits this long for the stop.
constexpr DWORD kCloseStopWaitMs = 4000;

BOOL WINAPI onConsoleControl(DWORD event) {
    SetEvent(gStopEvent);
    if (event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) {
        WaitForSingleObject(gStoppedEvent, kCloseStopWaitMs);
    }
    return TRUE;
}

std::vector<std::wstring> arguments() {
    std::vector<std::wstring> out;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
    if (argv == nullptr) {
        return out;
    }
    for (int i = 1; i < count; ++i) {
        out.emplace_back(argv[i]);
    }
    LocalFree(argv);
    return out;
}

// The project's version, an ASCII text, as wide text.
std::wstring versionText() {
    std::wstring out;
    for (const char* p = quarl_util::projectVersion(); *p != '\0'; ++p) {
        out += static_cast<wchar_t>(*p);
    }
    return out;
}

}  // namespace

int main() {
    using quarl_agent::AgentOptions;
    AgentOptions options;
    std::wstring error;
    if (!AgentOptions::parse(arguments(), options, error)) {
        std::fwprintf(stderr, L"dlp-agent: %ls\n", error.c_str());
        return quarl_util::kExitUsage;
    }
    switch (options.mode) {
        case AgentOptions::Mode::Help:
            std::fwprintf(stdout, L"%ls", AgentOptions::helpText().c_str());
            return quarl_util::kExitOk;
        case AgentOptions::Mode::Version:
            std::fwprintf(stdout, L"dlp-agent %ls\n", versionText().c_str());
            return quarl_util::kExitOk;
        case AgentOptions::Mode::InstallService:
            return quarl_agent::ServiceHost::install(options);
        case AgentOptions::Mode::UninstallService:
            return quarl_agent::ServiceHost::uninstall();
        case AgentOptions::Mode::Service:
            return quarl_agent::ServiceHost::run(options);
        case AgentOptions::Mode::UninstallCleanup:
            return quarl_agent::UninstallCleanup::run({options.policyFile, options.logFile,
                                                       options.contentDirectory,
                                                       options.forwardSpool});
        case AgentOptions::Mode::Check:
        case AgentOptions::Mode::Scan: {
            std::string out;
            std::string problem;
            int code = 0;
            if (options.mode == AgentOptions::Mode::Check) {
                code = quarl_agent::PolicyCommands::check(options.checkFile, out, problem);
            } else {
                quarl_agent::PolicyCommands::ScanInput input;
                input.file = options.scanFile;
                input.policyFile = options.policyFile;
                input.contentType = options.contentType;
                input.contentEncoding = options.contentEncoding;
                input.url = options.url;
                code = quarl_agent::PolicyCommands::scan(input, out, problem);
            }
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
            if (!problem.empty()) {
                std::fputs("dlp-agent: ", stderr);
                std::fwrite(problem.data(), 1, problem.size(), stderr);
            }
            return code;
        }
        case AgentOptions::Mode::Foreground:
            break;
    }
    quarl_util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    quarl_util::ScopedHandle stopped(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.isValid() || !stopped.isValid()) {
        std::fwprintf(stderr, L"dlp-agent: cannot create the stop events: %ls\n",
                      quarl_util::systemErrorText(GetLastError()).c_str());
        return quarl_util::kExitUnavailable;
    }
    gStopEvent = stop.get();
    gStoppedEvent = stopped.get();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    const int code = quarl_agent::AgentRunner::run(options, false, stop.get(), nullptr);
    SetEvent(stopped.get());
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    return code;
}
