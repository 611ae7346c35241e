#include <windows.h>

#include <gtest/gtest.h>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <memory>

#include "logging/DLPLogger.h"
#include "logging/IPCLogger.h"
#include "logging/IPCLoggerController.h"
#include "logging/LogPrintf.h"
#include "tests/logging/TestLogServer.h"
#include "util/ScopedHandle.h"

namespace {

constexpr DWORD kDeadlineMs = 10000;

// The production set-up end to end: the router with an IPCLogger attached,
// a controller with every default, the log server on "IPCLogServer".
TEST(IPCLoggerDefaultPipeTest, RouterForwardsThroughTheAttachedLoggerToTheLogServer) {
    const long handlesAtStart = quarl_util::ScopedHandle::openCountForTesting();
    {
        quarl_test::TestLogServer server;
        ASSERT_EQ(server.start(), PipeStatus::Success);
        Logging::DLPLogger router;
        auto controller = boost::make_shared<IPCLoggerController>();
        ASSERT_EQ(
            router.attachLogger(std::make_unique<IPCLogger>(L"Firefox.FirefoxClient", controller)),
            Logging::DLPLogger::kOk);
        ASSERT_EQ(router.attachLogger(std::make_unique<IPCLogger>(L"FirefoxExtension", controller)),
                  Logging::DLPLogger::kOk);
        controller.reset();  // the loggers hold it now

        Logging::logPrintf(router, 2, L"Handler.cpp", 10, L"CSTATUS : 0x%x", 0x80004005);
        Logging::logPrintf(router, 6, L"Handler.cpp", 11, L"Message : %s", L"no channel");
        ASSERT_TRUE(server.waitForStatements(1, kDeadlineMs));
        ASSERT_TRUE(server.waitForConfigRequests(1, kDeadlineMs)) << "asked at start-up";
        const auto statements = server.statements();
        ASSERT_EQ(statements.size(), 1u);
        EXPECT_EQ(statements[0].getLoggerName(), L"Firefox.FirefoxClient");
        EXPECT_EQ(statements[0].getLogMessage(), L"Message : no channel");
        EXPECT_EQ(statements[0].getLineNumber(), 11);

        router.detachLogger();
        router.detachLogger();  // the last holder destroys the controller
        EXPECT_TRUE(server.waitForClientGone(0, kDeadlineMs));
    }
    EXPECT_EQ(quarl_util::ScopedHandle::openCountForTesting(), handlesAtStart);
}

}  // namespace
