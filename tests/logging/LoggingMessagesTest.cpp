#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "logging/IPCLogStatementMarshallable.h"
#include "logging/IPCLoggerLevelMarshallable.h"
#include "logging/IPCLoggingConfigMarshallable.h"
#include "logging/IPCLoggingConfigRequestMarshallable.h"
#include "marshalling/MarshallableConstants.h"
#include "marshalling/MarshallableTypeRegistrar.h"
#include "tests/support/Hex.h"
#include "tests/support/MarshallingTestSupport.h"

namespace {

using quarl_communication_dataflow::ByteBuffer;
using quarl_communication_dataflow::Marshallable;
using quarl_communication_dataflow::MarshallableConstants;
using quarl_communication_dataflow::MarshallableTypeRegistrar;
using quarl_communication_dataflow::MarshallingBuffer;
using quarl_communication_dataflow::UnmarshallingBuffer;
using quarl_test::described;
using quarl_test::fromHex;
using quarl_test::normalHex;
using quarl_test::toHex;

std::string marshalledHex(Marshallable& object) {
    return toHex(quarl_test::marshalled(object));
}

// Reads `object` from the table, registering the level entries a
// configuration holds.
void unmarshalled(const std::string& table, Marshallable& object) {
    MarshallableTypeRegistrar registrar;
    registrar.registerType(IPCLoggerLevelMarshallable::kTypeCode,
                           &MarshallableTypeRegistrar::factory<IPCLoggerLevelMarshallable>);
    quarl_test::unmarshalled(fromHex(table), object, registrar);
}

const char kLevelA5[] =
    "01 3B FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 1E"
    "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 41"
    "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 05";

const char kEmptyCommonString[] = "00 07 FF FF FF FF FF FF FF FF 00 00 00 00";

TEST(LoggingMessagesTest, LoggerLevelLayoutBothWays) {
    IPCLoggerLevelMarshallable level(L"A", 5);
    EXPECT_EQ(marshalledHex(level), normalHex(kLevelA5));

    IPCLoggerLevelMarshallable read;
    unmarshalled(kLevelA5, read);
    EXPECT_EQ(read.getLoggerName(), L"A");
    EXPECT_EQ(read.getLogLevel(), 5);
    EXPECT_TRUE(read.equals(&level));
    EXPECT_EQ(read.hash(), level.hash());
}

TEST(LoggingMessagesTest, LoggerLevelWithEmptyNameReadsAsNullAndCountsAsEmptyName) {
    IPCLoggerLevelMarshallable level(L"", 1);
    IPCLoggerLevelMarshallable read;
    unmarshalled(
        "01 3B FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 1C"
        "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 00"
        "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 01",
        read);
    EXPECT_EQ(marshalledHex(level), marshalledHex(read));
    EXPECT_TRUE(MarshallableConstants::isNull(read.getLoggerName()));
    EXPECT_EQ(read.effectiveLoggerName(), L"");
}

TEST(LoggingMessagesTest, ConfigRequestLayoutBothWaysAndTwoLineDescription) {
    IPCLoggingConfigRequestMarshallable request;
    const std::string table =
        std::string("01 3D FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 0E | ") +
        kEmptyCommonString;
    EXPECT_EQ(marshalledHex(request), normalHex(table));
    IPCLoggingConfigRequestMarshallable read;
    unmarshalled(table, read);
    EXPECT_TRUE(read.equals(&request));
    EXPECT_EQ(
        described(request, 1),
        L"\t<IPCLoggingConfigRequestMarshallable>\n\t</IPCLoggingConfigRequestMarshallable>\n");
}

IPCLogStatementMarshallable sampleStatement() {
    IPCLogStatementMarshallable s;
    s.setLoggerName(L"L");
    s.setLogLevel(3);
    s.setProcessID(0x1234);
    s.setThreadID(-1);  // thread 0xFFFFFFFF, sign-extended
    s.setLogMessage(L"m");
    s.setLogSourceFileInfo(true);
    s.setSourceFile(L"f");
    s.setLineNumber(7);
    return s;
}

const char kSampleStatement[] =
    "01 3E FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 8A"
    "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 00"              // commonString
    "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 4C"        // loggerName
    "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 03"              // logLevel
    "| 00 03 FF FF FF FF FF FF FF FF 00 00 00 00 00 00 12 34"  // processID
    "| 00 03 FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF FF"  // threadID
    "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 6D"        // logMessage
    "| 00 04 FF FF FF FF FF FF FF FF 00 01"                    // logSourceFileInfo
    "| 00 07 FF FF FF FF FF FF FF FF 00 00 00 02 00 66"        // sourceFile
    "| 00 02 FF FF FF FF FF FF FF FF 00 00 00 07";             // lineNumber

TEST(LoggingMessagesTest, StatementLayoutBothWays) {
    IPCLogStatementMarshallable statement = sampleStatement();
    EXPECT_EQ(marshalledHex(statement), normalHex(kSampleStatement));

    IPCLogStatementMarshallable read;
    unmarshalled(kSampleStatement, read);
    EXPECT_EQ(read.getLoggerName(), L"L");
    EXPECT_EQ(read.getLogLevel(), 3);
    EXPECT_EQ(read.getProcessID(), 0x1234);
    EXPECT_EQ(read.getThreadID(), -1);
    EXPECT_EQ(read.getLogMessage(), L"m");
    EXPECT_TRUE(read.getLogSourceFileInfo());
    EXPECT_EQ(read.getSourceFile(), L"f");
    EXPECT_EQ(read.getLineNumber(), 7);
    EXPECT_TRUE(read.equals(&statement));
    EXPECT_EQ(read.hash(), statement.hash());
}

TEST(LoggingMessagesTest, StatementEqualityCoversEveryAttribute) {
    const IPCLogStatementMarshallable base = sampleStatement();
    const std::vector<void (*)(IPCLogStatementMarshallable&)> changes = {
        [](IPCLogStatementMarshallable& s) { s.setLoggerName(L"M"); },
        [](IPCLogStatementMarshallable& s) { s.setLogLevel(4); },
        [](IPCLogStatementMarshallable& s) { s.setProcessID(1); },
        [](IPCLogStatementMarshallable& s) { s.setThreadID(1); },
        [](IPCLogStatementMarshallable& s) { s.setLogMessage(L"n"); },
        [](IPCLogStatementMarshallable& s) { s.setLogSourceFileInfo(false); },
        [](IPCLogStatementMarshallable& s) { s.setSourceFile(L"g"); },
        [](IPCLogStatementMarshallable& s) { s.setLineNumber(8); },
    };
    for (size_t i = 0; i < changes.size(); ++i) {
        IPCLogStatementMarshallable changed = base;
        changes[i](changed);
        EXPECT_FALSE(changed.equals(&base)) << "attribute " << i;
    }
}

TEST(LoggingMessagesTest, StatementDescriptionHasOneLinePerAttribute) {
    EXPECT_EQ(described(sampleStatement(), 0),
              L"<IPCLogStatementMarshallable>\n"
              L"\t<loggerName type=String>L</loggerName>\n"
              L"\t<logLevel type=int>3</logLevel>\n"
              L"\t<processID type=long>4660</processID>\n"
              L"\t<threadID type=long>-1</threadID>\n"
              L"\t<logMessage type=String>m</logMessage>\n"
              L"\t<logSourceFileInfo type=boolean>1</logSourceFileInfo>\n"
              L"\t<sourceFile type=String>f</sourceFile>\n"
              L"\t<lineNumber type=int>7</lineNumber>\n"
              L"</IPCLogStatementMarshallable>\n");
}

TEST(LoggingMessagesTest, ConfigLayoutBothWays) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::wstring, int>> levels;
        std::string table;
    };
    const std::vector<Case> cases = {
        {"empty",
         {},
         std::string("01 3C FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 24 | ") +
             kEmptyCommonString +
             "| 00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 04 | 00 00 00 00"},
        {"one level",
         {{L"A", 5}},
         std::string("01 3C FF FF FF FF FF FF FF FF 00 0F 42 40 00 00 00 56 | ") +
             kEmptyCommonString +
             "| 00 62 FF FF FF FF FF FF FF FF FF FF FF FF 00 00 00 36 | 00 00 00 01 | 01 3B | " +
             kLevelA5},
    };
    for (const Case& c : cases) {
        IPCLoggingConfigMarshallable config;
        for (const auto& level : c.levels) {
            config.addLoggerLevel(level.first, level.second);
        }
        EXPECT_EQ(marshalledHex(config), normalHex(c.table)) << c.name;

        IPCLoggingConfigMarshallable read;
        read.addLoggerLevel(L"stale", 0);  // reading replaces what was there
        unmarshalled(c.table, read);
        ASSERT_EQ(read.loggerLevels().size(), c.levels.size()) << c.name;
        EXPECT_TRUE(read.equals(&config)) << c.name;
    }
}

TEST(LoggingMessagesTest, ConfigCopiesItsCollectionAndComparesWithoutOrder) {
    IPCLoggingConfigMarshallable config;
    config.addLoggerLevel(L"Firefox.FirefoxClient", 5);
    config.addLoggerLevel(L"DefaultLevel", 1);
    auto copy = config.clone();
    config.loggerLevels().removeLast();
    auto* copied = dynamic_cast<IPCLoggingConfigMarshallable*>(copy.get());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->loggerLevels().size(), 2u);

    IPCLoggingConfigMarshallable reversed;
    reversed.addLoggerLevel(L"DefaultLevel", 1);
    reversed.addLoggerLevel(L"Firefox.FirefoxClient", 5);
    EXPECT_TRUE(reversed.equals(copied));
    EXPECT_FALSE(reversed.equals(&config));
}

TEST(LoggingMessagesTest, ConfigDescriptionNestsTheCollection) {
    IPCLoggingConfigMarshallable config;
    config.addLoggerLevel(L"A", 5);
    EXPECT_EQ(described(config, 0),
              L"<IPCLoggingConfigMarshallable>\n"
              L"\t<loggerLevels type=\"MarshallableCollection<IPCLoggerLevelMarshallable>\">\n"
              L"\t\t<IPCLoggerLevelMarshallable>\n"
              L"\t\t\t<loggerName type=String>A</loggerName>\n"
              L"\t\t\t<logLevel type=int>5</logLevel>\n"
              L"\t\t</IPCLoggerLevelMarshallable>\n"
              L"\t</loggerLevels>\n"
              L"</IPCLoggingConfigMarshallable>\n");
}

}  // namespace
