#pragma once
// Starts the managed runtime once per test program, lists the fixture's
// assemblies and opens them the way the scripting manager does; captures log
// entries so tests can check what was reported.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log/Log.h"

class ScriptingAssemblies;

struct CapturedLog
{
    std::string message;
    std::string exceptionType;
    std::string strippedStackTrace;
    int32_t mode;
    int32_t instanceID;
};

class ScriptingTest : public testing::Test
{
protected:
    static void SetUpTestSuite();
    void SetUp() override;
    void TearDown() override;

    // Lists the assemblies (name, type) and reopens them.
    static void ReopenAssemblies(const std::vector<std::pair<const char*, int32_t>>& list);
    static void ReopenDefaultAssemblies();
    int32_t CountLogs(const std::string& message) const;

    static ScriptingAssemblies& Assemblies();

public:
    static std::vector<CapturedLog> s_Logs;
    static std::vector<std::string> s_Console;
};
