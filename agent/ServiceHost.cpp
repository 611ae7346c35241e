#include "agent/ServiceHost.h"

#include <windows.h>

#include <cstdio>
#include <memory>

#include "agent/Agent.h"
#include "agent/AgentRunner.h"
#include "util/Deadline.h"
#include "util/ExitCode.h"
#include "util/QuoteArgument.h"
#include "util/ScopedHandle.h"
#include "util/SystemErrorText.h"

namespace quarl_agent {

namespace {

// Service handles close with CloseServiceHandle.
struct ServiceHandle {
    explicit ServiceHandle(SC_HANDLE h) : handle(h) {}
    ServiceHandle(const ServiceHandle&) = delete;
    ServiceHandle& operator=(const ServiceHandle&) = delete;
    ~ServiceHandle() {
        if (handle != nullptr) {
            CloseServiceHandle(handle);
        }
    }
    SC_HANDLE handle;
};

constexpr DWORD kStopPollMs = 100;

// Says what failed, in the system's words and what to do; the exit code.
int fail(const wchar_t* what) {
    const std::wstring reason = quarl_util::systemErrorText(GetLastError());
    std::fwprintf(stderr, L"dlp-agent: %ls: %ls\n", what, reason.c_str());
    return quarl_util::kExitUnavailable;
}

// The one service this process runs; set before the dispatcher starts.
const AgentOptions* gOptions = nullptr;
SERVICE_STATUS_HANDLE gStatusHandle = nullptr;
quarl_util::ScopedHandle gStopEvent;

void report(DWORD state, DWORD serviceExitCode = 0) {
    SERVICE_STATUS status = {};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted =
        state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    status.dwWin32ExitCode = serviceExitCode == 0 ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    status.dwServiceSpecificExitCode = serviceExitCode;
    status.dwWaitHint = state == SERVICE_RUNNING || state == SERVICE_STOPPED ? 0 : 10000;
    SetServiceStatus(gStatusHandle, &status);
}

DWORD WINAPI control(DWORD code, DWORD, LPVOID, LPVOID) {
    if (code == SERVICE_CONTROL_STOP || code == SERVICE_CONTROL_SHUTDOWN) {
        report(SERVICE_STOP_PENDING);
        SetEvent(gStopEvent.get());
        return NO_ERROR;
    }
    return code == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

void WINAPI serviceMain(DWORD, LPWSTR*) {
    gStatusHandle = RegisterServiceCtrlHandlerExW(ServiceHost::kServiceName, control, nullptr);
    if (gStatusHandle == nullptr) {
        return;
    }
    report(SERVICE_START_PENDING);
    const int code =
        AgentRunner::run(*gOptions, true, gStopEvent.get(), [] { report(SERVICE_RUNNING); });
    report(SERVICE_STOPPED, static_cast<DWORD>(code));
}

}  // namespace

int ServiceHost::install(const AgentOptions& options) {
    std::wstring command =
        quarl_util::quoteArgument(Agent::defaultInstallDirectory() + L"\\dlp-agent.exe");
    for (const std::wstring& argument : options.serviceArguments()) {
        command += L" " + quarl_util::quoteArgument(argument);
    }
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (manager.handle == nullptr) {
        return fail(L"cannot open the service control manager");
    }
    ServiceHandle service(CreateServiceW(manager.handle, kServiceName, kDisplayName,
                                         SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                         SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, command.c_str(),
                                         nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service.handle == nullptr) {
        return fail(L"cannot create the service");
    }
    std::fwprintf(stdout, L"dlp-agent: service %ls installed; start it with: net start %ls\n",
                  kServiceName, kServiceName);
    return 0;
}

int ServiceHost::uninstall() {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.handle == nullptr) {
        return fail(L"cannot open the service control manager");
    }
    ServiceHandle service(
        OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE));
    if (service.handle == nullptr) {
        return fail(L"cannot open the service");
    }
    SERVICE_STATUS status = {};
    ControlService(service.handle, SERVICE_CONTROL_STOP, &status);  // not running is fine
    if (!DeleteService(service.handle)) {
        return fail(L"cannot delete the service");
    }
    std::fwprintf(stdout, L"dlp-agent: service %ls removed\n", kServiceName);
    return 0;
}

bool ServiceHost::stopAndWait(uint32_t timeoutMs) {
    ServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (manager.handle == nullptr) {
        return false;
    }
    ServiceHandle service(
        OpenServiceW(manager.handle, kServiceName, SERVICE_STOP | SERVICE_QUERY_STATUS));
    if (service.handle == nullptr) {
        return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST;
    }
    SERVICE_STATUS_PROCESS status = {};
    DWORD needed = 0;
    if (!QueryServiceStatusEx(service.handle, SC_STATUS_PROCESS_INFO,
                              reinterpret_cast<BYTE*>(&status), sizeof status, &needed)) {
        return false;
    }
    if (status.dwCurrentState == SERVICE_STOPPED) {
        return true;
    }
    // The process handle first: once it has stopped, the id may be reused.
    quarl_util::ScopedHandle process(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    SERVICE_STATUS ignored = {};
    ControlService(service.handle, SERVICE_CONTROL_STOP, &ignored);
    const quarl_util::Deadline deadline(timeoutMs);
    if (process.isValid()) {
        return WaitForSingleObject(process.get(), deadline.remainingMs()) == WAIT_OBJECT_0;
    }
    while (!deadline.passed()) {
        if (QueryServiceStatusEx(service.handle, SC_STATUS_PROCESS_INFO,
                                 reinterpret_cast<BYTE*>(&status), sizeof status, &needed) &&
            status.dwCurrentState == SERVICE_STOPPED) {
            return true;
        }
        Sleep(kStopPollMs);
    }
    return false;
}

int ServiceHost::run(const AgentOptions& options) {
    gOptions = &options;
    gStopEvent = quarl_util::ScopedHandle(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!gStopEvent.isValid()) {
        return fail(L"cannot create the stop event");
    }
    wchar_t name[] = L"QuarlDLPAgent";
    const SERVICE_TABLE_ENTRYW table[] = {{name, serviceMain}, {nullptr, nullptr}};
    if (!StartServiceCtrlDispatcherW(table)) {
        return fail(L"not started by the service control manager");
    }
    return 0;
}

}  // namespace quarl_agent
