#pragma once

#include <string>

#include "util/Exception.h"

// A failure of the IPC transport that a caller must see: connecting,
// sending, or changing listeners at the wrong time. Carries only its text;
// pipe failures end with the pipe status in brackets ("... [5]").
class IPCException : public quarl_util::Exception {
  public:
    explicit IPCException(std::wstring message);
    ~IPCException() override;
};
