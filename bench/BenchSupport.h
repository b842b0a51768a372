#pragma once
// Pieces the benchmarks share: how a side is set against its floor and reported (the
// sides alternated, the ratio over five repetitions as median, min and max, the peak
// memory of each side), and, for the database benchmarks, the test schema.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace benchsupport {

// Repetitions behind every ratio a benchmark prints.
constexpr int repetitions = 5;

// The middle value; of an even count, the upper of the two middle ones.
inline double median(std::vector<double> values)
{
    if (values.empty())
        throw std::invalid_argument("median of nothing");
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// CPU seconds the calling thread has run so far: a side's own work, without the time
// it waited for a core on a busy machine, nor the work of a fake server's threads.
inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// Runs both sides `rounds` times, the one and then the other first in turn, so warm-up
// and a burst of load on the machine fall on both. Each side returns its own time, so
// it may leave set-up and clean-up out of it. Returns the times of ours and the floor's.
template <class Ours, class Floor>
std::pair<std::vector<double>, std::vector<double>> alternate(int rounds, Ours&& ours, Floor&& floor)
{
    std::vector<double> oursTimes, floorTimes;
    for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
            oursTimes.push_back(ours());
            floorTimes.push_back(floor());
        } else {
            floorTimes.push_back(floor());
            oursTimes.push_back(ours());
        }
    }
    return {std::move(oursTimes), std::move(floorTimes)};
}

// A ratio over the repetitions: the median is the figure, min and max its spread.
struct Ratio {
    double median = 0, min = 0, max = 0;
};

inline Ratio ratioOf(const std::vector<double>& ratios)
{
    const double middle = benchsupport::median(ratios);  // throws for no ratio at all
    const auto [low, high] = std::minmax_element(ratios.begin(), ratios.end());
    return {middle, *low, *high};
}

enum class GoalKind { AtMost, AtLeast };

struct Goal {
    GoalKind kind;
    double value;
    bool metBy(double ratio) const { return kind == GoalKind::AtMost ? ratio <= value : ratio >= value; }
};

// "NAME: 1.071 (median of 5; min 1.052, max 1.120), goal <= 1.20: met"
inline void printRatio(const std::string& name, const std::vector<double>& ratios, Goal goal)
{
    const Ratio r = ratioOf(ratios);
    std::printf("%s: %.3f (median of %zu; min %.3f, max %.3f), goal %s %.2f: %s\n", name.c_str(), r.median,
                ratios.size(), r.min, r.max, goal.kind == GoalKind::AtMost ? "<=" : ">=", goal.value,
                goal.metBy(r.median) ? "met" : "NOT met");
    std::fflush(stdout);
}

// Memory of one side: the resident size its process started the side with and the
// highest it reached while the side ran, in KiB.
struct PeakMemory {
    long startKiB = 0;
    long peakKiB = 0;
    long grownKiB() const { return peakKiB - startKiB; }
};

namespace detail {

inline long statusKiB(const char* key)
{
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(key, 0) == 0)
            return std::strtol(line.c_str() + std::char_traits<char>::length(key), nullptr, 10);
    throw std::runtime_error(std::string("no ") + key + " in /proc/self/status");
}

} // namespace detail

// Runs work in a child forked for it and returns the child's memory. Each side gets a
// process of its own, so neither side's peak hides the other's, and both start from
// the same memory: the parent's at the fork. work must make what it uses (connections
// above all) itself: the parent's would be shared with the child. Throws when work
// throws or the child dies.
inline PeakMemory peakMemoryInChild(const std::function<void()>& work)
{
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0)
        throw std::runtime_error("pipe failed");
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child < 0)
        throw std::runtime_error("fork failed");
    if (child == 0) {
        close(pipeEnds[0]);
        PeakMemory memory;
        int status = 0;
        try {
            // The high-water mark starts at the resident size now (Linux: "5" resets it).
            std::ofstream("/proc/self/clear_refs") << "5";
            memory.startKiB = detail::statusKiB("VmRSS:");
            work();
            memory.peakKiB = detail::statusKiB("VmHWM:");
        } catch (const std::exception& e) {
            std::fprintf(stderr, "side in child process: %s\n", e.what());
            status = 1;
        }
        const bool written = write(pipeEnds[1], &memory, sizeof memory) == sizeof memory;
        std::fflush(nullptr);
        // No destructors and no exit handlers: those of the parent's objects would run here too.
        _exit(written ? status : 1);
    }
    close(pipeEnds[1]);
    PeakMemory memory;
    const bool read = ::read(pipeEnds[0], &memory, sizeof memory) == sizeof memory;
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (!read || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error("the side in its own process failed");
    return memory;
}

// "peak memory ...: console 52.1 MiB (+2310 KiB over the fork), floor 50.4 MiB (+610 KiB over the fork)"
inline void printPeakMemory(const std::string& ours, PeakMemory oursMemory, const std::string& floor,
                            PeakMemory floorMemory)
{
    std::printf("peak memory, each side in a process forked for it (resident high-water mark): %s %.1f MiB "
                "(+%ld KiB over the fork), %s %.1f MiB (+%ld KiB over the fork)\n",
                ours.c_str(), oursMemory.peakKiB / 1024.0, oursMemory.grownKiB(), floor.c_str(),
                floorMemory.peakKiB / 1024.0, floorMemory.grownKiB());
    std::fflush(stdout);
}

} // namespace benchsupport

// The package benchmarks link no database: the schema fixture is there only where the
// test database's fixture is on the include path.
#if __has_include("DbTest.h")
#include "DbTest.h"

#include <QSqlQuery>
#include <QSqlRecord>

// Borrows the test fixture's schema set-up so a benchmark uses db/schema.sql too.
struct BenchSchema : DbTest {
    using DbTest::SetUpTestSuite;
    using DbTest::TearDownTestSuite;
    void TestBody() override {}
};

namespace benchsupport {

// Every row of each statement as text, its values split by '|', a line a row: what a
// side left in the database, to set against what the other side left.
inline std::string rowsText(DbConnection& db, const std::vector<QString>& statements)
{
    std::string text;
    for (const QString& sql : statements) {
        QSqlQuery q = db.select(sql);
        const int columns = q.record().count();
        while (q.next()) {
            for (int i = 0; i < columns; ++i)
                text += q.value(i).toString().toStdString() + '|';
            text += '\n';
        }
    }
    return text;
}

// For its lifetime the server writes its log at each COMMIT without flushing it to the
// disk (innodb_flush_log_at_trx_commit = 2), as a server on a fast disk or with a
// battery-backed cache answers a COMMIT: the waits for the disk then no longer hide
// the CPU a side spends. The server's setting comes back at the end.
class CheapCommits {
public:
    explicit CheapCommits(DbConnection& db) : m_db(db)
    {
        m_before = m_db.scalar(QStringLiteral("SELECT @@GLOBAL.innodb_flush_log_at_trx_commit")).toInt();
        m_db.exec(QStringLiteral("SET GLOBAL innodb_flush_log_at_trx_commit = 2"));
    }
    ~CheapCommits()
    {
        try {
            m_db.exec(QStringLiteral("SET GLOBAL innodb_flush_log_at_trx_commit = %1").arg(m_before));
        } catch (const std::exception& e) {
            std::fprintf(stderr, "the server's commit flushing could not be set back: %s\n", e.what());
        }
    }
    CheapCommits(const CheapCommits&) = delete;
    CheapCommits& operator=(const CheapCommits&) = delete;

private:
    DbConnection& m_db;
    int m_before = 1;
};

// The way the server flushes a COMMIT in a pass of a benchmark.
enum class Commits { AsConfigured, Cheap };

inline const char* commitsName(Commits commits)
{
    return commits == Commits::Cheap ? "cheap commits (log not flushed at each COMMIT)" : "commits as configured";
}

} // namespace benchsupport
#endif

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
