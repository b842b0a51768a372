#pragma once
// Pieces the database benchmarks share.
#include "DbTest.h"

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Borrows the test fixture's schema set-up so a benchmark uses db/schema.sql too.
struct BenchSchema : DbTest {
    using DbTest::SetUpTestSuite;
    using DbTest::TearDownTestSuite;
    void TestBody() override {}
};

// Prints the table as usual and keeps each run's real time for the ratio.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const auto& run : runs)
            times[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};
