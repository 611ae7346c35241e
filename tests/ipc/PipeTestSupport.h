#pragma once

#include <windows.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ClientPipeConnection.h"
#include "ipc/PipeServer.h"
#include "ipc/ReceivePipeMessage.h"
#include "ipc/SendPipeMessage.h"

namespace quarl_test {

// How long a test waits for something that must happen; far above any real
// delay, so only a hang reaches it.
constexpr std::chrono::milliseconds kDeadline{10000};
// How long a test watches for something that must not happen.
constexpr std::chrono::milliseconds kQuietWindow{200};
constexpr size_t kReadCapacity = 2048;

// "\\.\pipe\quarl-test-<pid>-<n>-<label>": unique per process and call, so
// parallel test processes never share a name.
std::wstring uniquePipePath(const std::wstring& label);

// Payload bytes 0, 1, 2, ... (mod 251), `length` of them.
std::vector<uint8_t> patternPayload(size_t length);

std::unique_ptr<SendPipeMessage> frameOf(const std::vector<uint8_t>& payload);
std::unique_ptr<ReceivePipeMessage> emptyMessage(size_t capacity = kReadCapacity);
std::vector<uint8_t> payloadOf(const ReceivePipeMessage& message);

// Fails the test when the ScopedHandle count differs at the end from the start.
class PipeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

  private:
    long handlesAtStart_ = 0;
};

// A server with one connected client, set up on the test's thread: the client
// connects to the waiting instance, and accept then finds it connected.
struct ConnectedPair {
    explicit ConnectedPair(const std::wstring& label, DWORD maxInstances = 4);

    PipeServer server;
    ClientPipeConnection client;
    std::unique_ptr<ServerPipeConnection> serverEnd;
};

}  // namespace quarl_test
