#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ipc/PipeStatus.h"
#include "ipc/ServerPipeConnection.h"
#include "util/ScopedHandle.h"
#include "util/SecurityDescriptor.h"

// The server end of a local message-mode named pipe: creates the pipe's
// instances and accepts clients, handing each one out as a
// ServerPipeConnection. Remote clients are refused. One instance always waits
// for the next client, so a client finds the pipe even between two accepts.
//
// Security: every instance is created with the security descriptor given as
// SDDL text, which names the pipe's owner and its DACL. Clients trust a pipe
// only by its owner (see TrustedPipeOwner), so a server always names one:
// LocalSystem ("O:SY") or Administrators ("O:BA") for an agent, which a
// standard user cannot set on Windows.
//
// Ownership: the server owns the waiting instance, the stop event and the
// security descriptor; each accepted connection is owned by the caller and may
// outlive the server. Neither copyable nor movable: stop is called from other
// threads while accept waits on the server's objects.
//
// Thread safety: listen and accept are called by one thread (the accepting
// thread); stop may be called from any thread.
class PipeServer {
  public:
    static constexpr DWORD kDefaultMaxInstances = PIPE_UNLIMITED_INSTANCES;
    static constexpr DWORD kPipeBufferBytes = 64 * 1024;  // each direction, per instance
    static constexpr DWORD kDefaultClientWaitMs = 50;     // for WaitNamedPipe's default wait
    static constexpr DWORD kAnotherServerProbeMs = 1;     // listen's check for a running server

    // Owner Administrators; a protected DACL that grants full access to
    // LocalSystem, Administrators and this process's user, and to nobody else.
    // For an agent that runs as an administrator, and for the tests' servers.
    static std::wstring currentUserSecurity();

    // `path` is the full pipe path ("\\.\pipe\" and the name); `security` the
    // pipe's security descriptor in SDDL, or nullopt for none at all (the
    // pipe then gets the token's default owner and DACL; under Wine it has no
    // owner, which no client trusts). Nothing is created yet.
    // `bufferBytes` is each instance's buffer in each direction.
    explicit PipeServer(std::wstring path, DWORD maxInstances = kDefaultMaxInstances,
                        std::optional<std::wstring> security = currentUserSecurity(),
                        DWORD bufferBytes = kPipeBufferBytes);
    PipeServer(const PipeServer&) = delete;
    PipeServer& operator=(const PipeServer&) = delete;
    ~PipeServer();

    // Creates the first instance, which claims the name. Success; OpenFailed
    // when another server already answers on the name, the security
    // descriptor is not valid SDDL or the instance could not be created (on
    // Windows also when this process may not set the owner it names); Failure
    // when already listening.
    PipeStatus listen();
    // Waits, without a time-out, for the next client and hands it out in
    // `connection`. Success; Stopped when stop was called (before or during the
    // wait: a stopped server accepts nobody); Failure when not listening, when
    // no instance can be made (all maxInstances are connected) or the wait failed.
    PipeStatus accept(std::unique_ptr<ServerPipeConnection>& connection);
    // Ends a waiting accept and every later one with Stopped. Success, or
    // Failure when signalling failed.
    PipeStatus stop();

    const std::wstring& path() const { return path_; }

  private:
    quarl_util::ScopedHandle createInstance(bool first) const;

    std::wstring path_;
    DWORD maxInstances_;
    std::optional<std::wstring> security_;               // SDDL; nullopt: no security attributes
    DWORD bufferBytes_;                                  // each direction, per instance
    bool listening_ = false;                             // listen succeeded
    quarl_util::SecurityDescriptor securityDescriptor_;  // parsed from security_ by listen
    quarl_util::ScopedHandle waiting_;    // the instance that waits for the next client
    quarl_util::ScopedHandle stopEvent_;  // manual-reset: set by stop, never cleared
};
