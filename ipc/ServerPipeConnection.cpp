#include "ipc/ServerPipeConnection.h"

#include <utility>

ServerPipeConnection::ServerPipeConnection(quarl_util::ScopedHandle connectedPipe,
                                           DWORD clientProcessId)
    : clientProcessId_(clientProcessId) {
    attach(std::move(connectedPipe));
}

ServerPipeConnection::~ServerPipeConnection() = default;

PipeStatus ServerPipeConnection::connect(const std::wstring&) {
    return PipeStatus::Failure;
}
