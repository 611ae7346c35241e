#include <windows.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ipc/ClientPipeConnection.h"
#include "ipc/PipeServer.h"
#include "tests/ipc/PipeTestSupport.h"

using namespace quarl_test;

class PipeServerTest : public PipeTest {};

TEST_F(PipeServerTest, TellsTheClientsProcessId) {
    ConnectedPair pair(L"pid");
    ASSERT_TRUE(pair.serverEnd);
    EXPECT_EQ(pair.serverEnd->clientProcessId(), GetCurrentProcessId());
    EXPECT_TRUE(pair.serverEnd->isConnected());
    // A server end is connected by accept only.
    EXPECT_EQ(pair.serverEnd->connect(pair.server.path()), PipeStatus::Failure);
}

TEST_F(PipeServerTest, AcceptWaitsForAClientThatComesLater) {
    PipeServer server(uniquePipePath(L"later"));
    ASSERT_EQ(server.listen(), PipeStatus::Success);
    std::unique_ptr<ServerPipeConnection> serverEnd;
    auto accepting = std::async(std::launch::async, [&] { return server.accept(serverEnd); });
    EXPECT_EQ(accepting.wait_for(kQuietWindow), std::future_status::timeout);

    ClientPipeConnection client;
    EXPECT_EQ(client.connect(server.path()), PipeStatus::Success);
    ASSERT_EQ(accepting.wait_for(kDeadline), std::future_status::ready);
    ASSERT_EQ(accepting.get(), PipeStatus::Success);
    ASSERT_TRUE(serverEnd);
    EXPECT_EQ(client.write(*frameOf(patternPayload(30))), PipeStatus::Success);
    auto message = emptyMessage();
    EXPECT_EQ(serverEnd->read(*message), PipeStatus::Success);
    EXPECT_EQ(payloadOf(*message), patternPayload(30));
}

TEST_F(PipeServerTest, ServesSeveralClientsEachOnItsOwnConnection) {
    PipeServer server(uniquePipePath(L"several"));
    ASSERT_EQ(server.listen(), PipeStatus::Success);
    constexpr int kClients = 3;
    std::vector<std::unique_ptr<ClientPipeConnection>> clients;
    std::vector<std::unique_ptr<ServerPipeConnection>> serverEnds;
    for (int i = 0; i < kClients; ++i) {
        clients.push_back(std::make_unique<ClientPipeConnection>());
        ASSERT_EQ(clients.back()->connect(server.path()), PipeStatus::Success) << i;
        serverEnds.emplace_back();
        ASSERT_EQ(server.accept(serverEnds.back()), PipeStatus::Success) << i;
    }
    for (int i = 0; i < kClients; ++i) {
        EXPECT_EQ(clients[i]->write(*frameOf(patternPayload(10 + i))), PipeStatus::Success);
    }
    for (int i = 0; i < kClients; ++i) {
        auto message = emptyMessage();
        EXPECT_EQ(serverEnds[i]->read(*message), PipeStatus::Success);
        EXPECT_EQ(payloadOf(*message), patternPayload(10 + i)) << i;
    }
}

TEST_F(PipeServerTest, ConnectionsOutliveTheServer) {
    auto server = std::make_unique<PipeServer>(uniquePipePath(L"outlive"));
    ASSERT_EQ(server->listen(), PipeStatus::Success);
    ClientPipeConnection client;
    ASSERT_EQ(client.connect(server->path()), PipeStatus::Success);
    std::unique_ptr<ServerPipeConnection> serverEnd;
    ASSERT_EQ(server->accept(serverEnd), PipeStatus::Success);
    server.reset();

    EXPECT_EQ(serverEnd->write(*frameOf(patternPayload(12))), PipeStatus::Success);
    auto message = emptyMessage();
    EXPECT_EQ(client.read(*message), PipeStatus::Success);
    EXPECT_EQ(payloadOf(*message), patternPayload(12));
}

TEST_F(PipeServerTest, StopEndsAWaitingAcceptAndEveryLaterOne) {
    PipeServer server(uniquePipePath(L"stop"));
    ASSERT_EQ(server.listen(), PipeStatus::Success);
    std::unique_ptr<ServerPipeConnection> serverEnd;
    auto accepting = std::async(std::launch::async, [&] { return server.accept(serverEnd); });
    EXPECT_EQ(accepting.wait_for(kQuietWindow), std::future_status::timeout);
    EXPECT_EQ(server.stop(), PipeStatus::Success);
    ASSERT_EQ(accepting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(accepting.get(), PipeStatus::Stopped);
    EXPECT_FALSE(serverEnd);

    // Even with a client already connected, a stopped server hands out nothing.
    ClientPipeConnection client;
    EXPECT_EQ(client.connect(server.path()), PipeStatus::Success);
    EXPECT_EQ(server.accept(serverEnd), PipeStatus::Stopped);
    EXPECT_FALSE(serverEnd);
}

TEST_F(PipeServerTest, SecondServerOnTheSameNameIsRefused) {
    PipeServer first(uniquePipePath(L"alone"));
    ASSERT_EQ(first.listen(), PipeStatus::Success);
    PipeServer second(first.path());
    EXPECT_EQ(second.listen(), PipeStatus::OpenFailed);
    std::unique_ptr<ServerPipeConnection> unused;
    EXPECT_EQ(second.accept(unused), PipeStatus::Failure);

    // Clients still reach the first server.
    ClientPipeConnection client;
    ASSERT_EQ(client.connect(first.path()), PipeStatus::Success);
    std::unique_ptr<ServerPipeConnection> serverEnd;
    EXPECT_EQ(first.accept(serverEnd), PipeStatus::Success);
    EXPECT_EQ(first.listen(), PipeStatus::Failure);  // already listening
}

TEST_F(PipeServerTest, NameIsTakenEvenWhileEveryInstanceIsBusy) {
    ConnectedPair pair(L"busy-name", 1);
    ASSERT_TRUE(pair.serverEnd);
    PipeServer second(pair.server.path());
    EXPECT_EQ(second.listen(), PipeStatus::OpenFailed);
}

TEST_F(PipeServerTest, AcceptFailsWhileEveryInstanceIsConnected) {
    ConnectedPair pair(L"full", 1);
    ASSERT_TRUE(pair.serverEnd);
    std::unique_ptr<ServerPipeConnection> another;
    EXPECT_EQ(pair.server.accept(another), PipeStatus::Failure);
    EXPECT_FALSE(another);

    // Once the connected instance is closed, a new client can be accepted.
    EXPECT_EQ(pair.serverEnd->disconnect(), PipeStatus::Success);
    pair.serverEnd.reset();
    EXPECT_EQ(pair.client.disconnect(), PipeStatus::Success);
    std::unique_ptr<ServerPipeConnection> next;
    auto accepting = std::async(std::launch::async, [&] { return pair.server.accept(next); });
    // The name exists again once accept has made the new instance: until then
    // connect finds no pipe and says so at once.
    ClientPipeConnection client;
    const auto deadline = std::chrono::steady_clock::now() + kDeadline;
    PipeStatus status = PipeStatus::Failure;
    while ((status = client.connect(pair.server.path())) == PipeStatus::ServerUnavailable &&
           std::chrono::steady_clock::now() < deadline) {
    }
    EXPECT_EQ(status, PipeStatus::Success);
    ASSERT_EQ(accepting.wait_for(kDeadline), std::future_status::ready);
    EXPECT_EQ(accepting.get(), PipeStatus::Success);
}

// The client reads the owner the server's security names (Wine stores and
// reports it exactly; it enforces no pipe DACL).
TEST_F(PipeServerTest, ThePipeCarriesTheOwnerOfItsSecurityDescriptor) {
    struct Case {
        const char* label;
        std::optional<std::wstring> security;
        std::optional<std::wstring> owner;  // as the client reads it
    };
    const std::vector<Case> cases = {
        {"the default", PipeServer::currentUserSecurity(), std::wstring(L"S-1-5-32-544")},
        {"LocalSystem", std::wstring(L"O:SYD:P(A;;GA;;;SY)"), std::wstring(L"S-1-5-18")},
        {"no security attributes", std::nullopt, std::wstring()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        PipeServer server(uniquePipePath(L"owner"), 2, c.security);
        ASSERT_EQ(server.listen(), PipeStatus::Success);
        ClientPipeConnection client;
        ASSERT_EQ(client.connect(server.path()), PipeStatus::Success);
        EXPECT_EQ(client.serverOwner(), c.owner);
    }
    EXPECT_EQ(PipeServer::currentUserSecurity().rfind(L"O:BAD:P(", 0), 0u);

    PipeServer invalid(uniquePipePath(L"bad-sddl"), 2, std::wstring(L"D:(X;;GA;;;SY)"));
    EXPECT_EQ(invalid.listen(), PipeStatus::OpenFailed);
}
