#pragma once

#include <windows.h>

#include <optional>
#include <string>

#include "ipc/PipeConnection.h"

// The client end of a local server's named pipe. The server may identify the
// client's user but never impersonate it. An object is used for one connect.
//
// Thread safety: connect is called once, before any other thread uses the
// object; everything else as PipeConnection.
class ClientPipeConnection : public PipeConnection {
  public:
    static constexpr DWORD kDefaultWaitTimeoutMs = 1000;  // wait for a free server instance

    explicit ClientPipeConnection(DWORD waitTimeoutMs = kDefaultWaitTimeoutMs);
    ~ClientPipeConnection() override;

    // Waits up to the wait time-out for a free instance, opens the pipe and sets
    // message read mode. Success; ServerUnavailable when there is no such pipe
    // or no instance came free, at once and without retry for a missing pipe;
    // OpenFailed when opening or setting the mode failed; Failure when already
    // connected.
    PipeStatus connect(const std::wstring& path) override;

    // The owner of the pipe this object connected to, read from its own handle
    // by connect (see TrustedPipeOwner::ownerOf): SID text, empty for no
    // owner, nullopt when unread. The caller decides whether to trust it
    // before it sends anything.
    const std::optional<std::wstring>& serverOwner() const { return serverOwner_; }

  private:
    DWORD waitTimeoutMs_;                      // how long connect waits for a free server instance
    std::optional<std::wstring> serverOwner_;  // set by connect
};
