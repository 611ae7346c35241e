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

    // Who the client is, from its own token, as SID text ("S-1-5-21-...").
    struct ClientToken {
        std::wstring user;          // the token's user
        std::wstring defaultOwner;  // the owner that objects it creates get
    };
    // Reads the client's token by impersonating the client for the length of
    // this call on the calling thread (reverted on every path). Windows lets a
    // server impersonate only once it has read from the pipe, so call it after
    // the first message. False when the pipe is closed or the token cannot be
    // read.
    bool clientToken(ClientToken& token) const;

  private:
    DWORD clientProcessId_;  // 0 when the kernel did not tell
};
