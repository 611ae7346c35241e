#pragma once

#include <cstdint>

namespace quarl_agent {

// The error codes the agent puts in a DLPResponseMarshallable next to its
// action. 0 is a scan that ran; every other code comes with the block action,
// so a request the agent could not judge is not let through.
namespace AgentErrorCode {
constexpr int32_t kNone = 0;
// The content path does not name a regular file directly inside the
// connection's content directory (another directory, "..", a link, a
// reparse point, a directory, a device). The file is neither read nor deleted.
constexpr int32_t kContentRefused = 10;
// The content file could not be opened (missing, in use, no access), or it
// belongs to another user (answered alike, so that a client cannot tell
// another user's name from a missing one). Neither read nor deleted.
constexpr int32_t kContentUnavailable = 11;
// The content file could not be read to its end.
constexpr int32_t kContentUnreadable = 12;
// The request names a session that this connection did not open. Its
// content file is not even opened.
constexpr int32_t kUnknownSession = 13;
// The scanner failed (threw).
constexpr int32_t kScannerFailed = 14;
}  // namespace AgentErrorCode

}  // namespace quarl_agent
