#pragma once

#include <windows.h>

#include <string>

#include "ipc/PipeConnection.h"
#include "util/ScopedHandle.h"

// The server end of one client's connection, handed out by PipeServer::accept.
// Reads and writes frames like the client end, with the same statuses;
// disconnect closes the server's end, and the client then reads Disconnected
// once it has read what was already written.
//
// Thread safety: as PipeConnection.
class ServerPipeConnection : public PipeConnection {
  public:
    // Takes a server instance whose client has connected, and that client's
    // process ID (0 when unknown).
    ServerPipeConnection(quarl_util::ScopedHandle connectedPipe, DWORD clientProcessId);
    ~ServerPipeConnection() override;

    // A server connection is made connected by PipeServer::accept: Failure.
    PipeStatus connect(const std::wstring& path) override;

    // The process ID of the client, as the kernel reported it at accept.
    DWORD clientProcessId() const { return clientProcessId_; }
    // The calling thread takes the client's identity until RevertToSelf
    // (ImpersonateNamedPipeClient); false, GetLastError kept, when it cannot.
    bool impersonateClient() const { return impersonatePipeClient(); }

  private:
    DWORD clientProcessId_;  // 0 when the kernel did not tell
};
