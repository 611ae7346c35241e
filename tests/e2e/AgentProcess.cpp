#include "tests/e2e/AgentProcess.h"

#include <atomic>

namespace {

constexpr DWORD kAgentWaitMs = 20000;  // only a hang reaches it

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

std::wstring programDirectory() {
    wchar_t path[MAX_PATH];
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const std::wstring text(path, length);
    return text.substr(0, text.find_last_of(L"\\/"));
}

}  // namespace

AgentProcess::AgentProcess(const std::vector<std::string>& args, const std::wstring& record) {
    static std::atomic<int> counter{0};
    const std::wstring tag = L"quarl-e2e-agent-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(++counter);
    const std::wstring ready = tag + L"-ready";
    const std::wstring stop = tag + L"-stop";
    std::wstring commandLine = L"\"" + programDirectory() + L"\\dlp-test-agent.exe\" --record \"" +
                               record + L"\" --ready-event " + ready + L" --stop-event " + stop;
    for (const std::string& arg : args) {
        commandLine += L" \"" + widen(arg) + L"\"";
    }
    readyEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    stopEvent_.reset(CreateEventW(nullptr, TRUE, FALSE, stop.c_str()));
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION info = {};
    std::vector<wchar_t> buffer(commandLine.begin(), commandLine.end());
    buffer.push_back(L'\0');
    if (!CreateProcessW(nullptr, buffer.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        return;
    }
    process_.reset(info.hProcess);
    quarl_util::ScopedHandle thread(info.hThread);
    const HANDLE waits[] = {readyEvent_.get(), process_.get()};
    ready_ = WaitForMultipleObjects(2, waits, FALSE, kAgentWaitMs) == WAIT_OBJECT_0;
}

AgentProcess::~AgentProcess() {
    stop();
}

void AgentProcess::stop() {
    if (!process_.isValid()) {
        return;
    }
    SetEvent(stopEvent_.get());
    if (WaitForSingleObject(process_.get(), kAgentWaitMs) != WAIT_OBJECT_0) {
        TerminateProcess(process_.get(), 99);
        WaitForSingleObject(process_.get(), kAgentWaitMs);
    }
    process_.reset();
}
