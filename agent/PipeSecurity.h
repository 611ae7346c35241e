#pragma once

#include <string>

namespace quarl_agent {

// The security descriptor of the agent's pipes, as SDDL. The owner is one a
// browser client trusts: LocalSystem ("O:SY") for the service, Administrators
// ("O:BA") for an agent run by an administrator in the foreground. The
// protected DACL gives SYSTEM and Administrators full access and the
// interactive users read and write without FILE_CREATE_PIPE_INSTANCE, so no
// one but the agent's own kind can add an instance to the name; nobody else
// (network logons, other services' accounts) gets any access.
std::wstring agentPipeSecurity(bool asService);

// FILE_GENERIC_READ | FILE_GENERIC_WRITE without FILE_CREATE_PIPE_INSTANCE
// (which is FILE_APPEND_DATA for a pipe).
constexpr unsigned long kInteractiveUserPipeAccess = 0x0012019B;

}  // namespace quarl_agent
