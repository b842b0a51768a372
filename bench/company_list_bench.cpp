// The company grid's search: the window's path (statement built from the filters,
// every row copied into the grid model that owns them, the fee sum in cents) next to
// the bare execution of the same statement through Qt's driver, reading every value
// of every row. The two sides alternate round by round in one run; each size reports
// the median time and the median peak memory of each side and their ratios.
// Goals: time at most 1.25 times the bare statement, peak memory at most 1.5 times.
//
// The grid reads through the client library under the driver, unbuffered; so the
// run also times that library's own floor (the same statement prepared, executed and
// every value fetched into fixed buffers, nothing kept), which the grid cannot beat.
//
// Usage: company_list_bench [rows ...]   (default 10000 100000 300000)
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them).
#include "BenchSupport.h"
#include "GridModel.h"
#include "rules/CompanyList.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlQuery>
#include <QSqlRecord>

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

DbConnection& connection()
{
    static DbConnection db(DbTest::settings());
    return db;
}

void fill(int companies)
{
    DbConnection& db = connection();
    db.exec(QStringLiteral("DELETE FROM empresa"));
    db.exec(QStringLiteral(
                "INSERT INTO empresa (cnpj, razao, fantasia, endereco, bairro, cidade, uf, cep, data, vencimento, "
                "ativo, selecao, vlmensal, tipoplano, boletosabertos, cnpj_representante) "
                "SELECT LPAD(seq, 14, '0'), CONCAT('EMPRESA ', LPAD(seq, 6, '0')), CONCAT('FANTASIA ', seq), "
                "CONCAT('RUA ', seq MOD 997), 'CENTRO', 'TERESINA', 'PI', LPAD(seq MOD 99999999, 8, '0'), "
                "'2025-01-01', '2026-04-10', 'S', 'N', 99.90 + (seq MOD 100), 'MENSAL', seq MOD 3, "
                "'00000000000191' FROM seq_1_to_%1")
                .arg(companies));
}

Statement listStatement()
{
    return CompanyList::listStatement({}, {QStringLiteral("00000000000191"), QStringLiteral("00000000000191")});
}

// kB of a line of /proc/self/status ("VmHWM", "VmRSS").
long statusKb(const std::string& key)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(key + ":", 0) == 0)
            return std::strtol(line.c_str() + key.size() + 1, nullptr, 10);
    return 0;
}

// Returns freed memory to the system and sets the peak back to the current size,
// so the next VmHWM reading is the peak of what runs after this call.
long startPeak()
{
    malloc_trim(0);
    std::ofstream("/proc/self/clear_refs") << "5";
    return statusKb("VmRSS");
}

volatile std::size_t sink;

struct Sample {
    double ms;
    long peakKb;
};

Sample bareStatement(const Statement& s)
{
    const long base = startPeak();
    const auto start = std::chrono::steady_clock::now();
    std::size_t values = 0;
    {
        QSqlQuery query = connection().select(s.sql, s.params);
        const int columns = query.record().count();
        while (query.next())
            for (int column = 0; column < columns; ++column)
                values += query.value(column).isValid();
        const auto end = std::chrono::steady_clock::now();
        const long peak = statusKb("VmHWM") - base;
        sink = values;
        return {std::chrono::duration<double, std::milli>(end - start).count(), peak};
    }
}

Sample gridSearch(const Statement& s, std::size_t& rows)
{
    const long base = startPeak();
    const auto start = std::chrono::steady_clock::now();
    GridModel model;
    model.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Plain2);
    model.setCheckField(QStringLiteral("selecao"));
    model.open(connection(), s.sql, s.params);
    sink = std::size_t(CompanyList::sumMensal(model).cents());
    const auto end = std::chrono::steady_clock::now();
    const long peak = statusKb("VmHWM") - base;
    rows = std::size_t(model.rowCount());
    return {std::chrono::duration<double, std::milli>(end - start).count(), peak};
}

// The client library alone: every value of every row fetched, unbuffered, into
// buffers that are overwritten row after row.
double libraryFloor(const Statement& s)
{
    const auto start = std::chrono::steady_clock::now();
    std::vector<QByteArray> values;
    QString sql = s.sql;
    static const QRegularExpression name(QStringLiteral(":[A-Za-z_][A-Za-z0-9_]*"));
    for (QRegularExpressionMatch m = name.match(sql); m.hasMatch(); m = name.match(sql)) {
        for (const auto& [key, value] : s.params)
            if (key == m.captured())
                values.push_back(value.toString().toUtf8());
        sql.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("?"));
    }
    const QVariant handle = connection().database().driver()->handle();
    MYSQL* mysql = *static_cast<MYSQL* const*>(handle.constData());
    MYSQL_STMT* stmt = mysql_stmt_init(mysql);
    const QByteArray text = sql.toUtf8();
    std::vector<MYSQL_BIND> params(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        lengths[i] = static_cast<unsigned long>(values[i].size());
        params[i].buffer_type = MYSQL_TYPE_STRING;
        params[i].buffer = values[i].data();
        params[i].buffer_length = lengths[i];
        params[i].length = &lengths[i];
    }
    if (mysql_stmt_prepare(stmt, text.constData(), static_cast<unsigned long>(text.size())) != 0 ||
        mysql_stmt_bind_param(stmt, params.data()) != 0 || mysql_stmt_execute(stmt) != 0)
        throw std::runtime_error(mysql_stmt_error(stmt));
    MYSQL_RES* meta = mysql_stmt_result_metadata(stmt);
    const unsigned int count = mysql_num_fields(meta);
    const MYSQL_FIELD* fields = mysql_fetch_fields(meta);
    struct Cell {
        long long number = 0;
        MYSQL_TIME time{};
        char text[512] = {};
        unsigned long length = 0;
        my_bool isNull = 0;
    };
    std::vector<Cell> cells(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) {
        binds[i].length = &cells[i].length;
        binds[i].is_null = &cells[i].isNull;
        switch (fields[i].type) {
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
            binds[i].buffer_type = MYSQL_TYPE_LONGLONG;
            binds[i].buffer = &cells[i].number;
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_DATETIME:
            binds[i].buffer_type = fields[i].type;
            binds[i].buffer = &cells[i].time;
            break;
        default:
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            binds[i].buffer = cells[i].text;
            binds[i].buffer_length = sizeof cells[i].text;
        }
    }
    mysql_stmt_bind_result(stmt, binds.data());
    std::size_t seen = 0;
    while (mysql_stmt_fetch(stmt) == 0)
        for (const Cell& cell : cells)
            seen += cell.isNull ? 0 : cell.length + std::size_t(cell.number);
    mysql_free_result(meta);
    mysql_stmt_close(stmt);
    sink = seen;
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

// Mean time of one far jump: a cell of a random row, as the grid paints it.
double jumpMicros(const Statement& s)
{
    GridModel model;
    model.open(connection(), s.sql, s.params);
    std::mt19937 random(7);
    std::uniform_int_distribution<int> row(0, model.rowCount() - 1);
    const int razao = model.record().indexOf(QStringLiteral("razao"));
    constexpr int jumps = 2000;
    const auto start = std::chrono::steady_clock::now();
    std::size_t length = 0;
    for (int i = 0; i < jumps; ++i)
        length += std::size_t(model.index(row(random), razao).data().toString().size());
    sink = length;
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count() / jumps;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000, 300000};
    BenchSchema::SetUpTestSuite();
    const Statement s = listStatement();
    std::printf("%8s %10s %10s %6s %10s %10s %6s %9s %10s %9s\n", "rows", "bare ms", "grid ms", "time", "bare MB",
                "grid MB", "memory", "jump us", "library ms", "grid/lib");
    for (const int size : sizes) {
        fill(size);
        // Rounds alternate the sides; small sizes get more rounds for a steady median.
        const int rounds = std::clamp(2000000 / std::max(size, 1), 5, 21);
        std::vector<double> bareMs, gridMs, bareKb, gridKb, libraryMs;
        std::size_t rows = 0;
        bareStatement(s);  // warms the server's buffers for both sides
        for (int round = 0; round < rounds; ++round) {
            const Sample bare = bareStatement(s);
            const Sample grid = gridSearch(s, rows);
            bareMs.push_back(bare.ms);
            gridMs.push_back(grid.ms);
            libraryMs.push_back(libraryFloor(s));
            if (round < 3) {
                bareKb.push_back(double(bare.peakKb));
                gridKb.push_back(double(grid.peakKb));
            }
        }
        const double bt = median(bareMs), gt = median(gridMs), bm = median(bareKb), gm = median(gridKb),
                     lt = median(libraryMs);
        std::printf("%8zu %10.1f %10.1f %6.2f %10.1f %10.1f %6.2f %9.2f %10.1f %9.2f\n", rows, bt, gt, gt / bt,
                    bm / 1024, gm / 1024, gm / bm, jumpMicros(s), lt, gt / lt);
        std::fflush(stdout);
    }
    std::printf("goals: time <= 1.25, memory <= 1.50 of the bare statement\n");
    BenchSchema::TearDownTestSuite();
    return 0;
}
