#include "tests/ipc/PipeTestSupport.h"

#include <atomic>

#include "ipc/CryptoMessageHeader.h"
#include "util/ScopedHandle.h"

namespace quarl_test {

std::wstring uniquePipePath(const std::wstring& label) {
    static std::atomic<int> counter{0};
    return L"\\\\.\\pipe\\quarl-test-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(++counter) + L"-" + label;
}

std::vector<uint8_t> patternPayload(size_t length) {
    std::vector<uint8_t> payload(length);
    for (size_t i = 0; i < length; ++i) {
        payload[i] = static_cast<uint8_t>(i % 251);
    }
    return payload;
}

std::unique_ptr<SendPipeMessage> frameOf(const std::vector<uint8_t>& payload) {
    return std::make_unique<SendPipeMessage>(payload.data(), payload.size(),
                                             std::make_unique<CryptoMessageHeader>());
}

std::unique_ptr<ReceivePipeMessage> emptyMessage(size_t capacity) {
    return std::make_unique<ReceivePipeMessage>(capacity, std::make_unique<CryptoMessageHeader>());
}

std::vector<uint8_t> payloadOf(const ReceivePipeMessage& message) {
    return std::vector<uint8_t>(message.data(), message.data() + message.length());
}

void PipeTest::SetUp() {
    handlesAtStart_ = quarl_util::ScopedHandle::openCountForTesting();
}

void PipeTest::TearDown() {
    EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart_)
        << "kernel handles left open";
}

ConnectedPair::ConnectedPair(const std::wstring& label, DWORD maxInstances)
    : server(uniquePipePath(label), maxInstances) {
    EXPECT_EQ(server.listen(), PipeStatus::Success);
    EXPECT_EQ(client.connect(server.path()), PipeStatus::Success);
    EXPECT_EQ(server.accept(serverEnd), PipeStatus::Success);
}

}  // namespace quarl_test
