#pragma once

#include <string>

#include "util/Exception.h"

namespace quarl_dlp {

// Every failure of the scan client: a fixed English text and a code that says
// what kind of failure it was. The browser layer turns the code into a status
// (0x20030000 OR code).
//
//   0  creating a kernel object failed
//   1  a wait ended without success (time-out, failed wait, connection lost
//      while the configuration was awaited)
//   2  a file operation failed
//   3  wrong connection state, or the IPC layer failed (its text is kept)
//   5  the agent's answer is unusable
//   6  not connected, or the connection was lost while an answer was awaited
//
// Code 4 is never produced. A plain value; any thread may throw and catch it.
class DLPException : public quarl_util::Exception {
  public:
    static constexpr int kKernelObject = 0;
    static constexpr int kWaitFailed = 1;
    static constexpr int kFile = 2;
    static constexpr int kConnectionState = 3;
    static constexpr int kBadAnswer = 5;
    static constexpr int kNotConnected = 6;

    DLPException(int code, std::wstring message);
    ~DLPException() override;

    int getCode() const noexcept { return code_; }

  private:
    int code_;
};

}  // namespace quarl_dlp
