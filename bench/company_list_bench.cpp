// The company grid's search with 100,000 companies: the window's path (statement
// built from the filters, every row fetched into the grid model, the fee sum in
// cents) next to the bare execution of the same statement through the same driver,
// reading every row. Goal: at most 1.5 times the bare statement.
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them; . /tmp/devenv.sh or equivalent for a local server).
#include "rules/CompanyList.h"
#include "BenchSupport.h"
#include "GridModel.h"

#include <QCoreApplication>
#include <QSqlQuery>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <sys/resource.h>

namespace {

constexpr int companies = 100000;

DbConnection& connection()
{
    static DbConnection db(DbTest::settings());
    return db;
}

void fill()
{
    DbConnection& db = connection();
    db.exec(QStringLiteral(
        "INSERT INTO empresa (cnpj, razao, fantasia, endereco, bairro, cidade, uf, cep, data, vencimento, ativo, "
        "selecao, vlmensal, tipoplano, boletosabertos, cnpj_representante) "
        "SELECT LPAD(seq, 14, '0'), CONCAT('EMPRESA ', LPAD(seq, 6, '0')), CONCAT('FANTASIA ', seq), 'RUA A', "
        "'CENTRO', 'TERESINA', 'PI', '64000000', '2025-01-01', '2026-04-10', 'S', 'N', 99.90 + (seq MOD 100), "
        "'MENSAL', seq MOD 3, '00000000000191' FROM seq_1_to_100000"));
}

CompanyScope masterScope()
{
    return {QStringLiteral("00000000000191"), QStringLiteral("00000000000191")};
}

long peakKb()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

void BM_GridSearchWithSum(benchmark::State& state)
{
    GridModel model;
    model.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Plain2);
    model.setCheckField(QStringLiteral("selecao"));
    for (auto _ : state) {
        const Statement s = CompanyList::listStatement({}, masterScope());
        model.open(connection(), s.sql, s.params);
        benchmark::DoNotOptimize(CompanyList::sumMensal(model));
    }
    state.counters["rows"] = model.rowCount();
    state.counters["peak_rss_mb"] = double(peakKb()) / 1024.0;
}

void BM_BareStatement(benchmark::State& state)
{
    const Statement s = CompanyList::listStatement({}, masterScope());
    int rows = 0;
    for (auto _ : state) {
        QSqlQuery query = connection().select(s.sql, s.params);
        rows = 0;
        while (query.next()) {
            benchmark::DoNotOptimize(query.value(0));
            ++rows;
        }
    }
    state.counters["rows"] = rows;
    state.counters["peak_rss_mb"] = double(peakKb()) / 1024.0;
}

BENCHMARK(BM_BareStatement)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_GridSearchWithSum)->Unit(benchmark::kMillisecond)->MinTime(2.0);

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    BenchSchema::SetUpTestSuite();
    fill();
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double bare = reporter.times["BM_BareStatement/min_time:2.000"];
    const double grid = reporter.times["BM_GridSearchWithSum/min_time:2.000"];
    if (bare > 0 && grid > 0)
        std::printf("grid search with sum / bare statement: %.2f (goal <= 1.50), peak RSS %.1f MB\n", grid / bare,
                    double(peakKb()) / 1024.0);
    BenchSchema::TearDownTestSuite();
    benchmark::Shutdown();
    return 0;
}
