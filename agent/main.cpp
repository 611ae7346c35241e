// dlp-agent.exe: the local DLP agent, in the foreground or as a service.

#include <windows.h>

#include <shellapi.h>

#include <cstdio>
#include <string>
#include <vector>

#include "agent/AgentOptions.h"
#include "agent/AgentRunner.h"
#include "agent/ServiceHost.h"
#include "util/ScopedHandle.h"

namespace {

HANDLE gStopEvent = nullptr;  // set by Ctrl+C, Ctrl+Break or the console closing

BOOL WINAPI onConsoleControl(DWORD) {
    SetEvent(gStopEvent);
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

}  // namespace

int main() {
    using quarl_agent::AgentOptions;
    AgentOptions options;
    std::wstring error;
    if (!AgentOptions::parse(arguments(), options, error)) {
        std::fwprintf(stderr, L"dlp-agent: %ls\n", error.c_str());
        return 1;
    }
    switch (options.mode) {
        case AgentOptions::Mode::Help:
            std::fwprintf(stdout, L"%ls", AgentOptions::helpText());
            return 0;
        case AgentOptions::Mode::InstallService:
            return quarl_agent::ServiceHost::install(options);
        case AgentOptions::Mode::UninstallService:
            return quarl_agent::ServiceHost::uninstall();
        case AgentOptions::Mode::Service:
            return quarl_agent::ServiceHost::run(options);
        case AgentOptions::Mode::Foreground:
            break;
    }
    quarl_util::ScopedHandle stop(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stop.isValid()) {
        std::fwprintf(stderr, L"dlp-agent: cannot create the stop event\n");
        return 1;
    }
    gStopEvent = stop.get();
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
    const int code = quarl_agent::AgentRunner::run(options, false, stop.get(), nullptr);
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    return code;
}
