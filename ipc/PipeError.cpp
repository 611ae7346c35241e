#include "ipc/PipeError.h"

PipeStatus pipeStatusFromError(DWORD error) {
    // clang-format off
    switch (error) {
        case ERROR_BROKEN_PIPE:        return PipeStatus::Disconnected;  // 109: the other end closed
        case ERROR_PIPE_NOT_CONNECTED: return PipeStatus::Disconnected;  // 233: nobody on the other end
        case ERROR_MORE_DATA:          return PipeStatus::MoreData;      // 234: the message continues
        default:                       return PipeStatus::Failure;
    }
    // clang-format on
}
