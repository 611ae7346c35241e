#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

#include "agent/AgentLog.h"

namespace quarl_agent {

// The agent's content folder, kept in being: created with its private ACL at
// start, and created again with it when someone deletes it while the agent
// runs (otherwise every browser's capture would fail, and every request go
// out unscanned, until the agent restarted). Each time it is made again the
// log gets one record; a folder that cannot be made again is recorded once
// until it can.
//
// The private ACL is protected (nothing inherited from the parent): full
// control for LocalSystem, Administrators and the agent's own account,
// inherited by what is created inside; every other signed-in user may only
// create files in it (FILE_ADD_FILE, traverse, read its attributes), not
// list it, so nobody learns another user's content file names from it. The
// content files carry their own protected DACL (PrivateFile).
//
// Threads: create from any thread; heal from one thread at a time (the
// connector's watcher).
class ContentDirectoryKeeper {
  public:
    // How often the connector's watcher checks that the folder exists.
    static constexpr DWORD kDefaultCheckPeriodMs = 1000;

    // The folder's security descriptor in SDDL; empty when the agent's own
    // SID cannot be read.
    static std::wstring securityDescriptor();
    // Creates the folder with that security (an existing folder is left as
    // it is). False with `error` when it does not exist afterwards.
    static bool create(const std::wstring& directory, std::wstring& error);

    ContentDirectoryKeeper(std::wstring directory, DWORD checkPeriodMs, AgentLog& log);

    // At most once a check period (`nowMs` from GetTickCount64): when the
    // folder is gone, creates it again and records so.
    void heal(uint64_t nowMs);

  private:
    const std::wstring directory_;
    const DWORD checkPeriodMs_;
    AgentLog& log_;
    uint64_t lastCheckMs_ = 0;
    bool failureRecorded_ = false;  // the folder could not be made again; said once
};

}  // namespace quarl_agent
