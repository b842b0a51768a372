// The company list as the user waits for it, each step next to its floor in the same
// run on the same connection:
//  - load: the grid model's read of the list (every row copied into the model, the
//    fee sum) next to the client library alone (the same SELECT prepared and read
//    unbuffered through libmariadb, every row copied into blocks);
//  - search + paint: "Pesquisar" on the real page shown offscreen at 1366x768 (the
//    console's style and language), up to the grid's first paint of the new rows, next
//    to the library's fetch plus the painting of the rows in view (texts in their
//    display formats drawn with QPainter in the page's own column widths);
//  - mark click: a click in a row's check cell (its mark written, the list read again,
//    the grid painted) next to the same floor with the mark written first (the page's
//    statement for it, prepared once through the library).
// Each measurement runs five rounds, the sides alternating which goes first; it
// prints each side's median time with its min and max, the ratio of the round pairs
// as their median with min and max, and the median peak memory of each side (VmHWM
// reset before each side; both hold the list they replace until the new one is in).
// Goal: every ratio at most 1.25.
//
// Usage: company_list_bench [rows ...]   (default 10000 100000 300000)
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them).
#include "BenchSupport.h"
#include "CompanyListPage.h"
#include "DialogRecorder.h"
#include "GridModel.h"
#include "Localization.h"
#include "Style.h"
#include "core/BrFormat.h"
#include "rules/CompanyList.h"

#include <QApplication>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QTableView>
#include <QTest>

#include <mysql.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <malloc.h>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

const QString reseller = QStringLiteral("00000000000191");
const QDate today(2026, 4, 10);

DbConnection& connection()
{
    static DbConnection db(DbTest::settings());
    return db;
}

void fill(int companies)
{
    DbConnection& db = connection();
    db.exec(QStringLiteral("DELETE FROM empresa"));
    // Some due before today (painted blue), some after; names of varied lengths.
    db.exec(QStringLiteral(
                "INSERT INTO empresa (cnpj, razao, fantasia, endereco, bairro, cidade, uf, cep, data, vencimento, "
                "ativo, selecao, vlmensal, tipoplano, boletosabertos, cnpj_representante) "
                "SELECT LPAD(seq, 14, '0'), CONCAT('EMPRESA ', LPAD(seq, 6, '0'), REPEAT(' LTDA', seq MOD 5)), "
                "CONCAT('FANTASIA ', seq), CONCAT('RUA ', seq MOD 997), 'CENTRO', 'TERESINA', 'PI', "
                "LPAD(seq MOD 99999999, 8, '0'), '2025-01-01 08:30:00', "
                "DATE_ADD('2026-03-25', INTERVAL seq MOD 30 DAY), 'S', 'N', 99.90 + (seq MOD 100), 'MENSAL', "
                "seq MOD 3, :reseller FROM seq_1_to_%1")
                .arg(companies),
            {{QStringLiteral(":reseller"), reseller}});
}

ResellerScope scope()
{
    return {reseller, reseller};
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

// The floor's rows: each row's values one after the other (a 4-byte length, then the
// bytes of a text, 8 bytes of a number, or a date as yyyymmdd and its seconds since
// midnight in 4 bytes each) in large blocks.
class FloorRows {
public:
    enum class Kind { Text, Number, Time };

    void addRow(const std::string& row)
    {
        if (row.size() > m_free) {
            m_blocks.push_back(std::make_unique<char[]>(blockSize));
            m_end = m_blocks.back().get() + blockSize;
            m_free = blockSize;
        }
        char* at = m_end - m_free;
        std::memcpy(at, row.data(), row.size());
        m_free -= row.size();
        m_rows.push_back(at);
    }
    int rowCount() const { return int(m_rows.size()); }

    // The value of a column: its kind's bytes, nullptr for NULL.
    const char* cell(int row, int column, std::uint32_t* length) const
    {
        const char* p = m_rows[size_t(row)];
        for (int c = 0;; ++c) {
            std::uint32_t size;
            std::memcpy(&size, p, 4);
            p += 4;
            if (c == column) {
                *length = size;
                return size == UINT32_MAX ? nullptr : p;
            }
            if (size != UINT32_MAX)
                p += size;
        }
    }

    std::vector<Kind> kinds;
    std::vector<QString> names;

private:
    static constexpr std::size_t blockSize = 256 * 1024;
    std::vector<std::unique_ptr<char[]>> m_blocks;
    std::vector<const char*> m_rows;
    std::size_t m_free = 0;
    char* m_end = nullptr;
};

// A statement as the client library takes it: "?" for each named parameter, and the
// values as text in their order.
struct LibraryStatement {
    QByteArray sql;
    std::vector<QByteArray> values;
};

LibraryStatement libraryForm(const Statement& s)
{
    LibraryStatement out;
    QString sql = s.sql;
    static const QRegularExpression name(QStringLiteral(":[A-Za-z_][A-Za-z0-9_]*"));
    for (QRegularExpressionMatch m = name.match(sql); m.hasMatch(); m = name.match(sql)) {
        for (const auto& [key, value] : s.params)
            if (key == m.captured())
                out.values.push_back(value.toString().toUtf8());
        sql.replace(m.capturedStart(), m.capturedLength(), QStringLiteral("?"));
    }
    out.sql = sql.toUtf8();
    return out;
}

MYSQL* libraryHandle()
{
    const QVariant handle = connection().database().driver()->handle();
    return *static_cast<MYSQL* const*>(handle.constData());
}

// Binds the values as text and executes; throws with the library's text.
void executeWith(MYSQL_STMT* stmt, std::vector<QByteArray>& values)
{
    std::vector<MYSQL_BIND> params(values.size());
    std::vector<unsigned long> lengths(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        lengths[i] = static_cast<unsigned long>(values[i].size());
        params[i].buffer_type = MYSQL_TYPE_STRING;
        params[i].buffer = values[i].data();
        params[i].buffer_length = lengths[i];
        params[i].length = &lengths[i];
    }
    if (mysql_stmt_bind_param(stmt, params.data()) != 0 || mysql_stmt_execute(stmt) != 0)
        throw std::runtime_error(mysql_stmt_error(stmt));
}

// The floor's mark: the page's statement for it (a company's mark set, in the user's
// scope), prepared once through the client library and run with the mark and the key.
class LibraryMark {
public:
    LibraryMark()
    {
        Statement s{QStringLiteral("UPDATE empresa SET selecao = :selecao WHERE codigo = :codigo"),
                    {{QStringLiteral(":selecao"), QString()}, {QStringLiteral(":codigo"), 0}}};
        scope().restrict(s.sql, s.params);
        m_statement = libraryForm(s);
        m_stmt = mysql_stmt_init(libraryHandle());
        if (mysql_stmt_prepare(m_stmt, m_statement.sql.constData(), static_cast<unsigned long>(m_statement.sql.size())) !=
            0)
            throw std::runtime_error(mysql_stmt_error(m_stmt));
    }
    ~LibraryMark() { mysql_stmt_close(m_stmt); }
    LibraryMark(const LibraryMark&) = delete;
    LibraryMark& operator=(const LibraryMark&) = delete;

    void write(int codigo, bool marked)
    {
        m_statement.values.at(0) = marked ? "S" : "N";
        m_statement.values.at(1) = QByteArray::number(codigo);
        executeWith(m_stmt, m_statement.values);
        if (mysql_stmt_affected_rows(m_stmt) != 1)
            throw std::runtime_error("the floor's mark changed no company");
    }

private:
    LibraryStatement m_statement;
    MYSQL_STMT* m_stmt = nullptr;
};

// The client library alone: the statement prepared and executed, every row fetched
// unbuffered and copied into blocks.
std::unique_ptr<FloorRows> libraryFetch(const Statement& s)
{
    LibraryStatement statement = libraryForm(s);
    MYSQL_STMT* stmt = mysql_stmt_init(libraryHandle());
    if (mysql_stmt_prepare(stmt, statement.sql.constData(), static_cast<unsigned long>(statement.sql.size())) != 0)
        throw std::runtime_error(mysql_stmt_error(stmt));
    executeWith(stmt, statement.values);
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
    auto rows = std::make_unique<FloorRows>();
    std::vector<Cell> cells(count);
    std::vector<MYSQL_BIND> binds(count);
    for (unsigned int i = 0; i < count; ++i) {
        binds[i].length = &cells[i].length;
        binds[i].is_null = &cells[i].isNull;
        rows->names.push_back(QString::fromUtf8(fields[i].name));
        switch (fields[i].type) {
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_LONGLONG:
            binds[i].buffer_type = MYSQL_TYPE_LONGLONG;
            binds[i].buffer = &cells[i].number;
            rows->kinds.push_back(FloorRows::Kind::Number);
            break;
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_DATETIME:
            binds[i].buffer_type = fields[i].type;
            binds[i].buffer = &cells[i].time;
            rows->kinds.push_back(FloorRows::Kind::Time);
            break;
        default:
            binds[i].buffer_type = MYSQL_TYPE_STRING;
            binds[i].buffer = cells[i].text;
            binds[i].buffer_length = sizeof cells[i].text;
            rows->kinds.push_back(FloorRows::Kind::Text);
        }
    }
    mysql_stmt_bind_result(stmt, binds.data());
    std::string row;
    std::int32_t packed[2];
    while (mysql_stmt_fetch(stmt) == 0) {
        row.clear();
        for (unsigned int i = 0; i < count; ++i) {
            const Cell& cell = cells[i];
            const char* data = cell.text;
            std::uint32_t size = std::uint32_t(cell.length);
            if (cell.isNull) {
                size = UINT32_MAX;
            } else if (rows->kinds[i] == FloorRows::Kind::Number) {
                data = reinterpret_cast<const char*>(&cell.number);
                size = sizeof cell.number;
            } else if (rows->kinds[i] == FloorRows::Kind::Time) {
                const MYSQL_TIME& t = cell.time;
                packed[0] = std::int32_t(t.year * 10000 + t.month * 100 + t.day);
                packed[1] = std::int32_t(t.hour * 3600 + t.minute * 60 + t.second);
                data = reinterpret_cast<const char*>(packed);
                size = sizeof packed;
            }
            row.append(reinterpret_cast<const char*>(&size), 4);
            if (size != UINT32_MAX)
                row.append(data, size);
        }
        rows->addRow(row);
    }
    mysql_free_result(meta);
    mysql_stmt_close(stmt);
    return rows;
}

// The floor's painting: the titles and the rows in view of the page's grid, each
// shown column's text in its display format and the row's colour, drawn with
// QPainter in the grid's own column widths.
class FloorGrid : public QWidget {
public:
    struct Column {
        QString field;
        QString title;
        int x = 0;
        int width = 0;
    };

    void setLayout(std::vector<Column> columns, int headerHeight, int rowHeight)
    {
        m_columns = std::move(columns);
        m_headerHeight = headerHeight;
        m_rowHeight = rowHeight;
    }
    void setRows(std::unique_ptr<FloorRows> rows) { m_rows = std::move(rows); }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        QPainter painter(this);
        painter.fillRect(rect(), Qt::white);
        for (const Column& column : m_columns)
            painter.drawText(QRect(column.x, 0, column.width, m_headerHeight), Qt::AlignCenter, column.title);
        if (!m_rows)
            return;
        std::vector<int> fields;
        for (const Column& column : m_columns)
            fields.push_back(int(std::find(m_rows->names.begin(), m_rows->names.end(), column.field) -
                                 m_rows->names.begin()));
        const int due = int(std::find(m_rows->names.begin(), m_rows->names.end(), QStringLiteral("vencimento")) -
                            m_rows->names.begin());
        const int shown = std::min(m_rows->rowCount(), (height() - m_headerHeight) / m_rowHeight + 1);
        for (int row = 0; row < shown; ++row) {
            const int y = m_headerHeight + row * m_rowHeight;
            painter.setPen(dateOf(row, due) <= today ? Qt::blue : Qt::black);
            for (std::size_t i = 0; i < m_columns.size(); ++i) {
                const QRect cell(m_columns[i].x + 3, y, m_columns[i].width - 6, m_rowHeight);
                if (m_columns[i].field == QStringLiteral("selecao")) {
                    painter.drawRect(QRect(cell.center() - QPoint(6, 6), QSize(12, 12)));
                    continue;
                }
                painter.drawText(cell, Qt::AlignVCenter | Qt::AlignLeft, text(row, fields[i], m_columns[i].field));
            }
        }
    }

private:
    QDate dateOf(int row, int column) const
    {
        std::uint32_t length;
        const char* p = m_rows->cell(row, column, &length);
        if (!p)
            return {};
        std::int32_t day;
        std::memcpy(&day, p, sizeof day);
        return QDate(day / 10000, day / 100 % 100, day % 100);
    }

    QString text(int row, int column, const QString& field) const
    {
        std::uint32_t length;
        const char* p = m_rows->cell(row, column, &length);
        if (!p)
            return {};
        switch (m_rows->kinds[size_t(column)]) {
        case FloorRows::Kind::Number: {
            long long number;
            std::memcpy(&number, p, sizeof number);
            return QString::number(number);
        }
        case FloorRows::Kind::Time: return BrFormat::date(dateOf(row, column));
        case FloorRows::Kind::Text: break;
        }
        const QString value = QString::fromUtf8(p, length);
        if (field == QStringLiteral("cnpj"))
            return BrFormat::cnpjCpf(value);
        if (field == QStringLiteral("vlmensal"))
            return BrFormat::decimalText(value, 2, false);
        return value;
    }

    std::vector<Column> m_columns;
    int m_headerHeight = 0;
    int m_rowHeight = 1;
    std::unique_ptr<FloorRows> m_rows;
};

// Counts the paints of a widget, so each side proves it painted what it measured.
class PaintCounter : public QObject {
public:
    int paints = 0;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return QObject::eventFilter(watched, event);
    }
};

// Runs the posted events (layouts, update requests) until a pass paints nothing more.
void settle()
{
    for (int pass = 0; pass < 5; ++pass) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

struct Sample {
    double ms;
    long peakKb;
};

Sample measure(const std::function<void()>& work)
{
    const long base = startPeak();
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto end = std::chrono::steady_clock::now();
    return {std::chrono::duration<double, std::milli>(end - start).count(), statusKb("VmHWM") - base};
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Rounds of side against floor, alternating which runs first; prints one line.
void compare(int rows, const char* what, const std::function<Sample()>& side, const std::function<Sample()>& floor)
{
    std::vector<double> sideMs, floorMs, ratios, sideKb, floorKb;
    for (int round = 0; round < benchsupport::repetitions; ++round) {
        Sample a, b;
        if (round % 2 == 0) {
            a = side();
            b = floor();
        } else {
            b = floor();
            a = side();
        }
        sideMs.push_back(a.ms);
        floorMs.push_back(b.ms);
        ratios.push_back(a.ms / b.ms);
        sideKb.push_back(double(a.peakKb));
        floorKb.push_back(double(b.peakKb));
    }
    const auto [sideMin, sideMax] = std::minmax_element(sideMs.begin(), sideMs.end());
    const auto [floorMin, floorMax] = std::minmax_element(floorMs.begin(), floorMs.end());
    const auto [ratioMin, ratioMax] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%7d  %-14s %7.1f [%7.1f %7.1f] %7.1f [%7.1f %7.1f]  %5.2f [%5.2f %5.2f] %8.1f %8.1f\n", rows, what,
                median(sideMs), *sideMin, *sideMax, median(floorMs), *floorMin, *floorMax, median(ratios), *ratioMin,
                *ratioMax, median(sideKb) / 1024, median(floorKb) / 1024);
    std::fflush(stdout);
}

// Mean time of one far jump: a cell of a random row, as the grid paints it.
double jumpMicros(const GridModel& model)
{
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

void fail(const char* what)
{
    std::fprintf(stderr, "company_list_bench: %s\n", what);
    std::exit(1);
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    Localization::applyBrazilianPortuguese(app);
    Style::apply(app, QString::fromLatin1(Style::amethystKamri));
    std::vector<int> sizes;
    for (int i = 1; i < argc; ++i)
        sizes.push_back(std::atoi(argv[i]));
    if (sizes.empty())
        sizes = {10000, 100000, 300000};
    BenchSchema::SetUpTestSuite();

    DialogRecorder dialogs;
    ConsoleSession session;
    session.loggedIn = true;
    session.cnpjRepresentante = reseller;
    session.masterCnpj = reseller;
    session.nivelUsuario = QStringLiteral("0");
    session.today = [] { return today; };
    CompanyListPage page(connection(), dialogs, session);
    page.resize(1366, 768);
    page.show();
    auto* grid = page.findChild<QTableView*>(QStringLiteral("DBGrid3"));
    PaintCounter gridPaints;
    grid->viewport()->installEventFilter(&gridPaints);

    FloorGrid floorGrid;
    floorGrid.setFont(grid->font());
    floorGrid.show();

    const Statement s = CompanyList::listStatement({}, scope());
    std::printf("%7s  %-14s %25s %25s  %19s %8s %8s\n", "rows", "measure", "side ms [min max]", "floor ms [min max]",
                "ratio [min max]", "side MB", "floor MB");
    for (const int size : sizes) {
        fill(size);
        connection().select(s.sql, s.params);  // warms the server's buffers for both sides

        // The load alone.
        GridModel model;
        model.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Plain2);
        model.setCheckField(QStringLiteral("selecao"));
        std::unique_ptr<FloorRows> held;
        compare(
            size, "load",
            [&] {
                return measure([&] {
                    model.open(connection(), s.sql, s.params);
                    sink = std::size_t(CompanyList::sumMensal(model).cents());
                });
            },
            [&] { return measure([&] { held = libraryFetch(s); }); });
        if (model.rowCount() != size || held->rowCount() != size)
            fail("a side did not read every row");
        const double jump = jumpMicros(model);
        held.reset();
        model.clear();

        // The floor paints in the page's own layout, taken after a first search.
        page.Button5Click();
        settle();
        if (page.QryConsulta().rowCount() != size || !dialogs.shown().empty())
            fail("the page's search failed");
        QHeaderView* header = grid->horizontalHeader();
        std::vector<FloorGrid::Column> columns;
        const GridModel& list = page.QryConsulta();
        for (int visual = 0; visual < header->count(); ++visual) {
            const int logical = header->logicalIndex(visual);
            if (!grid->isColumnHidden(logical))
                columns.push_back({list.record().fieldName(logical),
                                   list.headerData(logical, Qt::Horizontal).toString(),
                                   header->sectionViewportPosition(logical), header->sectionSize(logical)});
        }
        floorGrid.setLayout(columns, header->height(), grid->verticalHeader()->defaultSectionSize());
        floorGrid.resize(grid->size());
        floorGrid.setRows(libraryFetch(s));
        settle();

        const auto floor = [&] {
            const int before = floorGrid.paints;
            const Sample sample = measure([&] {
                floorGrid.setRows(libraryFetch(s));
                floorGrid.update();
                settle();
            });
            if (floorGrid.paints == before)
                fail("the floor did not paint");
            return sample;
        };
        compare(
            size, "search+paint",
            [&] {
                const int before = gridPaints.paints;
                const Sample sample = measure([&] {
                    page.Button5Click();
                    settle();
                });
                if (gridPaints.paints == before || page.QryConsulta().rowCount() != size)
                    fail("the page did not list and paint");
                return sample;
            },
            floor);

        const int selecao = list.record().indexOf(QStringLiteral("selecao"));
        // The floor marks another company than the page's first, so that neither side
        // finds a mark the other changed under its list.
        LibraryMark libraryMark;
        const int floorCompany = list.value(1, QStringLiteral("codigo")).toInt();
        bool floorMarked = list.value(1, selecao).toString() == QStringLiteral("S");
        compare(
            size, "mark click",
            [&] {
                const int before = gridPaints.paints;
                const QString mark = list.value(0, selecao).toString();
                const Sample sample = measure([&] {
                    QTest::mouseClick(grid->viewport(), Qt::LeftButton, {},
                                      grid->visualRect(list.index(0, selecao)).center());
                    settle();
                });
                if (gridPaints.paints == before || list.value(0, selecao).toString() == mark)
                    fail("the click did not mark and paint");
                return sample;
            },
            [&] {
                const int before = floorGrid.paints;
                floorMarked = !floorMarked;
                const Sample sample = measure([&] {
                    libraryMark.write(floorCompany, floorMarked);
                    floorGrid.setRows(libraryFetch(s));
                    floorGrid.update();
                    settle();
                });
                if (floorGrid.paints == before)
                    fail("the floor did not paint");
                return sample;
            });
        if (!dialogs.shown().empty())
            fail("the page showed a message");
        std::printf("%7d  far jump to a random row's cell: %.2f us\n", size, jump);
    }
    std::printf("goal: every ratio <= 1.25\n");
    BenchSchema::TearDownTestSuite();
    return 0;
}
