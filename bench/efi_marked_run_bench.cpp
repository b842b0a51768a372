// The marked-company EFI run over 500 companies next to its floor, against the same
// fake API on loopback, over TLS as the API is https, and the same MariaDB.
//
// The run, as the list's window drives it: the company list read (its statement, every
// row kept as the grid keeps it, the rows made the run's), then, with the wait box over
// the window showing the progress as the window shows it, for each marked company its
// claim (a named lock), the check that no open boleto of the company is due on its
// date, the postal-code check of the payer, a token, the pending call recorded and
// committed, the
// charge, the charge row stored with the call marked done, the mark cleared and the
// count written in one transaction, a token and the resend, the claim released; the
// marks cleared after. The console trusts the fake API through its [Http] CaBundle.
//
// The floor does the same work bare: the same list statement through the client
// library (prepared, unbuffered, every value copied out), the requests the run sent
// again byte for byte with libcurl (HttpReplay: same headers and bodies, same answers,
// the same TLS verification) on one kept connection per service, as the postal-code
// service and the EFI API are two hosts for the run too, and the same database work
// through statements prepared once on a connection of its own: per company the same
// claim, a read of its pending calls, of the company as stored and of an open boleto
// of the company due on its date, the same intent
// insert (the call the run recorded for that company, our reference included), the
// transaction with the same charge insert (the row the run wrote), the same update of
// the call, the same mark-and-count statement and a commit marker, the same release;
// the marks cleared at the end. Before timing, the bench checks that the
// floor's claim is the run's (the run cannot take a company the floor holds), that the
// server saw the same requests from both sides and that both left the same rows.
//
// The sides alternate run by run, ROUNDS runs of each per repetition; a repetition's
// ratio is that of the per-side medians, and the figure is the median of five
// repetitions (goal: at most 1.3), for the wall time and for the CPU of each side's own
// thread. All of it twice: with the server's commits as configured and with cheap
// commits (CheapCommits), where no disk wait hides the CPU a side spends.
// Peak memory: each side makes its objects and runs once in a process forked for it.
// Not a test: it prints.
//
//   efi_marked_run_bench [ROUNDS]     default 3
// Needs the CARVOMEL_TEST_DB_* variables of a running MariaDB (scripts/test.sh sets
// them for ctest; export them by hand for a local server).
#include "rules/EfiBoletoRuns.h"

#include "controller/ControllerEFIBoleto.h"
#include "outside/OutsideCalls.h"
#include "rules/CompanyList.h"

#include "BenchSupport.h"
#include "FakeHttpServer.h"
#include "HttpReplay.h"
#include "ModelTestHome.h"
#include "TestCertificates.h"

#include "Aguardando.h"

#include <QApplication>
#include <QDateTime>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <curl/curl.h>
#include <mysql.h>


#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

constexpr int companies = 500;
constexpr int requestsPerCompany = 5;
using Clock = std::chrono::steady_clock;
const ResellerScope master{QStringLiteral("00000000000191"), QStringLiteral("00000000000191")};

// The statements of a claim and of a pending call, as OutsideCalls runs them.
const QString lockName = QStringLiteral("CONCAT('carvomel.', LEFT(MD5(DATABASE()), 16), '.', :target, '.', :key)");
const QString claimSql = QStringLiteral("SELECT GET_LOCK(") + lockName + QStringLiteral(", 0)");
const QString releaseSql = QStringLiteral("SELECT RELEASE_LOCK(") + lockName + u')';
const QString intentSql =
    QStringLiteral("INSERT INTO chamada_externa (tipo, referencia, fk_empresa, fk_nfse, resumo, valor, vencimento,"
                   " documento, duracao_maxima_ms, console, usuario) SELECT :tipo, :referencia, :empresa, :nfse,"
                   " :resumo, :valor, :vencimento, :documento, :duracao_maxima_ms, :console, :usuario FROM DUAL"
                   " WHERE IS_USED_LOCK(") +
    lockName + QStringLiteral(") = CONNECTION_ID()");
const QString pendingSql = QStringLiteral("SELECT COUNT(*) FROM chamada_externa WHERE tipo = 'EFI_COBRANCA' AND "
                                          "fk_empresa = :empresa AND estado = 'PENDENTE'");
const QString storedCompanySql = QStringLiteral("SELECT * FROM empresa WHERE codigo = :codigo");
// An open boleto of the company due on its date, as BillingCompany::openBoletoDueOn
// reads it for the master.
const QString openBoletoSql =
    QStringLiteral("SELECT 1 AS efi, CAST(numero_cobranca AS CHAR) AS numero, total AS valor, vencimento, codigo"
                   " FROM efiboleto WHERE fk_cnpj = :cnpj AND valorpago = 0 AND vencimento = :due UNION ALL"
                   " SELECT 0, numerodocumento, valordocumento, vencimento, codigo FROM boletobb"
                   " WHERE fk_cnpj = :cnpj AND valorpago = 0 AND vencimento = :due ORDER BY efi DESC, codigo LIMIT 1");
const QString markerSql = QStringLiteral("INSERT INTO transacao_marca (token) VALUES (:token)");
const QString doneSql =
    QStringLiteral("UPDATE chamada_externa SET estado = 'FEITA', resolvida = NOW(), resultado = :resultado"
                   " WHERE id = :id AND estado = 'PENDENTE'");

const QString chargeColumns = QStringLiteral("codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, "
                                             "numero_cobranca, status, total, fk_cnpj, banco, dataprocessamento, "
                                             "valorpago, tipoboleto, fk_empresa");

std::string chargeAnswer(int id)
{
    return R"({"code": 200, "data": {"barcode": "36490.00019", "pix": {"qrcode": "00020101PIX", "qrcode_image": "I"},
      "link": "https://pay.exemplo.com.br/1", "pdf": {"charge": "https://download.exemplo.com.br/1.pdf"},
      "expire_at": "2026-03-10", "charge_id": )" + std::to_string(id) + R"(, "status": "waiting", "total": 15050}})";
}

QSqlQuery prepared(DbConnection& db, const QString& sql)
{
    QSqlQuery query(db.database());
    if (!query.prepare(sql))
        throw std::runtime_error(query.lastError().text().toStdString());
    return query;
}

void execute(QSqlQuery& query)
{
    if (!query.exec())
        throw std::runtime_error(query.lastError().text().toStdString());
}

// What both sides must leave behind: every charge row but its key and moment, every
// company's mark and count, and every outside call but its key and moments.
std::string outcome(DbConnection& db)
{
    return benchsupport::rowsText(
        db, {QStringLiteral("SELECT codigo_barras, qrcode, qrcode_img, link, pdf, vencimento, numero_cobranca, status, "
                            "total, fk_cnpj, banco, valorpago, tipoboleto, fk_empresa FROM efiboleto ORDER BY codigo"),
             QStringLiteral("SELECT codigo, selecao, boletosabertos FROM empresa ORDER BY codigo"),
             QStringLiteral("SELECT tipo, referencia, fk_empresa, fk_nfse, resumo, estado, console, usuario, resultado"
                            " FROM chamada_externa ORDER BY id"),
             QStringLiteral("SELECT COUNT(*) FROM transacao_marca")});
}

// The list the run's rows come from: every active company, as the master sees them.
Statement listStatement()
{
    return CompanyList::listStatement(CompanyFilter{}, master);
}

// The console's side: the list read as the window reads it, then the run over its rows
// with the window's wait box showing its progress.
struct MarkedRun {
    DbConnection& db;
    const InstallationSettings& settings;
    QWidget* window;
    double operator()() const
    {
        auto efi = TControllerEFIBoleto::New(settings);
        const auto start = Clock::now();
        const Statement list = listStatement();
        RowSet listed;
        db.selectInto(listed, list.sql, list.params);
        std::vector<CompanyRow> rows;
        rows.reserve(std::size_t(listed.rowCount()));
        for (int row = 0; row < listed.rowCount(); ++row)
            rows.push_back(CompanyRow::fromRecord(listed.record(row)));
        int billed = 0;
        {
            EfiBoletoRuns runs(*efi, db, master);
            WaitProgress progress(window, QStringLiteral("Gerando boletos"), true);
            runs.setProgress([&progress](int done, int total) { progress.show(done, total); });
            billed = runs.runMarked(rows);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (billed != companies)
            throw std::runtime_error("billed " + std::to_string(billed) + " of " + std::to_string(companies));
        return seconds;
    }
};

// What the floor repeats of a run the console made: its requests by host, per company
// in billing order the charge row it stored with the company's code and CNPJ and the
// outside call it recorded, and the list statement in the client library's form.
struct RunScript {
    RunScript(DbConnection& db, const std::vector<testsupport::RecordedRequest>& requests)
    {
        if (requests.size() != std::size_t(companies * requestsPerCompany))
            throw std::runtime_error("the run sent " + std::to_string(requests.size()) + " requests");
        for (const auto& r : requests)
            (r.path.rfind("/ws/", 0) == 0 ? postalCodes : efi).push_back(r);
        if (postalCodes.size() != std::size_t(companies))
            throw std::runtime_error("the run checked " + std::to_string(postalCodes.size()) + " postal codes");
        QSqlQuery stored = db.select("SELECT " + chargeColumns + " FROM efiboleto ORDER BY codigo");
        while (stored.next()) {
            const QSqlRecord row = stored.record();
            rows.push_back(row);
            billed.emplace_back(row.value(QStringLiteral("fk_empresa")).toInt(),
                                row.value(QStringLiteral("fk_cnpj")).toString());
        }
        if (rows.size() != std::size_t(companies))
            throw std::runtime_error("the run wrote " + std::to_string(rows.size()) + " rows");
        QSqlQuery recorded = db.select("SELECT tipo, referencia, fk_empresa, fk_nfse, resumo, valor, vencimento,"
                                       " documento, duracao_maxima_ms, console, usuario, resultado"
                                       " FROM chamada_externa ORDER BY id");
        while (recorded.next())
            calls.push_back(recorded.record());
        if (calls.size() != std::size_t(companies))
            throw std::runtime_error("the run recorded " + std::to_string(calls.size()) + " outside calls");
        const Statement list = listStatement();
        for (const QString& name : DbConnection::placeholderNames(list.sql))
            for (const auto& [given, value] : list.params)
                if (given == name)
                    listValues.push_back(value.toString().toStdString());
        listSql = QString(list.sql)
                      .replace(QRegularExpression(QStringLiteral(":[A-Za-z_][A-Za-z0-9_]*")), QStringLiteral("?"))
                      .toStdString();
    }

    std::vector<testsupport::RecordedRequest> postalCodes, efi;
    std::vector<QSqlRecord> rows;
    std::vector<QSqlRecord> calls;
    std::vector<std::pair<int, QString>> billed;
    std::string listSql;
    std::vector<std::string> listValues;
};

// The list statement run bare: prepared, executed and fetched row by row without the
// client library's buffer, each value copied out as text. Returns the rows read.
std::size_t readList(MYSQL* mysql, const RunScript& script, std::vector<std::vector<std::string>>& rows)
{
    const std::unique_ptr<MYSQL_STMT, decltype(&mysql_stmt_close)> statement(mysql_stmt_init(mysql),
                                                                              mysql_stmt_close);
    MYSQL_STMT* stmt = statement.get();
    if (!stmt)
        throw std::runtime_error("mysql_stmt_init failed");
    const auto fail = [stmt](const char* what) {
        return std::runtime_error(std::string(what) + ": " + mysql_stmt_error(stmt));
    };
    if (mysql_stmt_prepare(stmt, script.listSql.data(), script.listSql.size()) != 0)
        throw fail("mysql_stmt_prepare");
    std::vector<MYSQL_BIND> params(script.listValues.size());
    std::vector<unsigned long> paramLengths(params.size());
    for (std::size_t i = 0; i < params.size(); ++i) {
        params[i] = MYSQL_BIND{};
        params[i].buffer_type = MYSQL_TYPE_STRING;
        params[i].buffer = const_cast<char*>(script.listValues[i].data());
        paramLengths[i] = script.listValues[i].size();
        params[i].length = &paramLengths[i];
    }
    if (mysql_stmt_bind_param(stmt, params.data()) != 0 || mysql_stmt_execute(stmt) != 0)
        throw fail("mysql_stmt_execute");
    const unsigned columns = mysql_stmt_field_count(stmt);
    // Most values of empresa fit here as text; a longer one is fetched whole below.
    constexpr unsigned long width = 256;
    std::vector<char> buffers(std::size_t(columns) * width);
    std::vector<unsigned long> lengths(columns);
    std::vector<my_bool> nulls(columns);
    std::vector<MYSQL_BIND> binds(columns);
    for (unsigned i = 0; i < columns; ++i) {
        binds[i] = MYSQL_BIND{};
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = buffers.data() + std::size_t(i) * width;
        binds[i].buffer_length = width;
        binds[i].length = &lengths[i];
        binds[i].is_null = &nulls[i];
    }
    if (mysql_stmt_bind_result(stmt, binds.data()) != 0)
        throw fail("mysql_stmt_bind_result");
    std::size_t count = 0;
    for (int fetched; (fetched = mysql_stmt_fetch(stmt)) != MYSQL_NO_DATA; ++count) {
        if (fetched == 1)
            throw fail("mysql_stmt_fetch");
        std::vector<std::string>& row = rows.emplace_back(columns);
        for (unsigned i = 0; i < columns; ++i) {
            if (nulls[i])
                continue;
            row[i].assign(static_cast<const char*>(binds[i].buffer), std::min(lengths[i], width));
            if (lengths[i] > width) {
                row[i].resize(lengths[i]);
                MYSQL_BIND rest{};
                rest.buffer_type = MYSQL_TYPE_STRING;
                rest.buffer = row[i].data() + width;
                rest.buffer_length = lengths[i] - width;
                if (mysql_stmt_fetch_column(stmt, &rest, i, width) != 0)
                    throw fail("mysql_stmt_fetch_column");
            }
        }
    }
    return count;
}

// The floor of the run: its list read bare, its requests replayed, its statements
// prepared once. One step for each thing the run does for a company, so that a step
// the run gains has its place beside them.
class BareRun {
public:
    BareRun(const std::string& baseUrl, const std::string& caFile, const RunScript& script)
        : m_script(script), m_postalCodes(baseUrl, caFile), m_efi(baseUrl, caFile), m_db(DbTest::settings())
    {
        m_postalCodes.load(script.postalCodes);
        m_efi.load(script.efi);
        m_db.open();
        // The same connection for the list, as the console reads it on its own too.
        const QVariant handle = m_db.database().driver()->handle();
        m_mysql = *static_cast<MYSQL* const*>(handle.constData());
        QStringList names;
        for (int i = 0; i < script.rows.front().count(); ++i)
            names << u':' + script.rows.front().fieldName(i);
        m_claim = prepared(m_db, claimSql);
        m_release = prepared(m_db, releaseSql);
        m_pending = prepared(m_db, pendingSql);
        m_company = prepared(m_db, storedCompanySql);
        m_openBoleto = prepared(m_db, openBoletoSql);
        m_marker = prepared(m_db, markerSql);
        m_intent = prepared(m_db, intentSql);
        m_done = prepared(m_db, doneSql);
        m_insert = prepared(m_db, "INSERT INTO efiboleto (" + chargeColumns + ") VALUES (" + names.join(", ") + ")");
        m_stored = prepared(m_db, BillingCompany::chargeStoredStatement(master));
        m_clear = prepared(m_db, "UPDATE empresa SET selecao = 'N' WHERE 1 = 1");
    }

    double operator()()
    {
        const auto start = Clock::now();
        std::vector<std::vector<std::string>> listed;
        if (readList(m_mysql, m_script, listed) != std::size_t(companies))
            throw std::runtime_error("the floor listed " + std::to_string(listed.size()) + " companies");
        m_request = 0;
        for (std::size_t c = 0; c < m_script.rows.size(); ++c) {
            claim(c);
            readStored(c);
            noOpenBoleto(c);
            m_postalCodes.send(c);
            m_efi.send(m_request++);  // token
            const qint64 call = recordIntent(c);
            m_efi.send(m_request++);  // one-step charge
            storeCharge(c, call);
            resend();
            release(c);
        }
        execute(m_clear);
        return std::chrono::duration<double>(Clock::now() - start).count();
    }

    // Takes company c as the run does; public so that the bench can show that the run
    // cannot take a company the floor holds.
    void claim(std::size_t c)
    {
        bindLock(m_claim, c);
        execute(m_claim);
        if (!m_claim.next() || m_claim.value(0).toInt() != 1)
            throw std::runtime_error("the floor lost a claim");
    }

    void release(std::size_t c)
    {
        bindLock(m_release, c);
        execute(m_release);
    }

private:
    // No call of company c left pending, and the company as stored now, every value
    // copied out, as the run reads them before billing it.
    void readStored(std::size_t c)
    {
        m_pending.bindValue(QStringLiteral(":empresa"), m_script.billed[c].first);
        execute(m_pending);
        if (!m_pending.next() || m_pending.value(0).toInt() != 0)
            throw std::runtime_error("the floor found a pending call");
        m_company.bindValue(QStringLiteral(":codigo"), m_script.billed[c].first);
        execute(m_company);
        if (!m_company.next())
            throw std::runtime_error("the floor found no company");
        if (m_companyColumns == 0) {
            m_companyColumns = m_company.record().count();
            m_dueColumn = m_company.record().indexOf(QStringLiteral("vencimento"));
        }
        m_storedCompany.resize(std::size_t(m_companyColumns));
        for (int i = 0; i < m_companyColumns; ++i)
            m_storedCompany[std::size_t(i)] = m_company.value(i);
        m_company.finish();
    }

    // No open boleto of company c due on its date, as the run checks before billing it.
    void noOpenBoleto(std::size_t c)
    {
        m_openBoleto.bindValue(QStringLiteral(":cnpj"), m_script.billed[c].second);
        m_openBoleto.bindValue(QStringLiteral(":due"), m_storedCompany[std::size_t(m_dueColumn)]);
        execute(m_openBoleto);
        if (m_openBoleto.next())
            throw std::runtime_error("the floor found an open boleto");
        m_openBoleto.finish();
    }

    void bindLock(QSqlQuery& query, std::size_t c)
    {
        query.bindValue(QStringLiteral(":target"), QStringLiteral("empresa"));
        query.bindValue(QStringLiteral(":key"), m_script.billed[c].first);
    }

    // The call the run recorded for company c, committed on its own as the run's is;
    // returns its key.
    qint64 recordIntent(std::size_t c)
    {
        const QSqlRecord& call = m_script.calls[c];
        bindLock(m_intent, c);
        for (const char* column : {"tipo", "referencia", "resumo", "valor", "vencimento", "documento",
                                   "duracao_maxima_ms", "console", "usuario"})
            m_intent.bindValue(u':' + QString::fromLatin1(column), call.value(QString::fromLatin1(column)));
        m_intent.bindValue(QStringLiteral(":empresa"), call.value(QStringLiteral("fk_empresa")));
        m_intent.bindValue(QStringLiteral(":nfse"), call.value(QStringLiteral("fk_nfse")));
        execute(m_intent);
        if (m_intent.numRowsAffected() != 1)
            throw std::runtime_error("the floor recorded no intent");
        return m_intent.lastInsertId().toLongLong();
    }

    // The charge row, the call done, the mark and the count in one transaction, as the
    // run stores them.
    void storeCharge(std::size_t c, qint64 call)
    {
        if (!m_db.database().transaction())
            throw std::runtime_error("START TRANSACTION failed");
        const QSqlRecord& row = m_script.rows[c];
        for (int i = 0; i < row.count(); ++i)
            m_insert.bindValue(i, row.value(i));
        // The row carries the moment it was stored, as the run's does.
        m_insert.bindValue(QStringLiteral(":dataprocessamento"), QDateTime::currentDateTime());
        execute(m_insert);
        m_done.bindValue(QStringLiteral(":resultado"), m_script.calls[c].value(QStringLiteral("resultado")));
        m_done.bindValue(QStringLiteral(":id"), call);
        execute(m_done);
        if (m_done.numRowsAffected() != 1)
            throw std::runtime_error("the floor found its call settled");
        m_stored.bindValue(QStringLiteral(":codigo"), m_script.billed[c].first);
        m_stored.bindValue(QStringLiteral(":cnpj"), m_script.billed[c].second);
        execute(m_stored);
        m_marker.bindValue(QStringLiteral(":token"), QString::number(QRandomGenerator::system()->generate64(), 16));
        execute(m_marker);
        if (!m_db.database().commit())
            throw std::runtime_error("COMMIT failed");
    }

    void resend()
    {
        m_efi.send(m_request++);  // token
        m_efi.send(m_request++);  // resend
    }

    const RunScript& m_script;
    benchsupport::HttpReplay m_postalCodes;
    benchsupport::HttpReplay m_efi;
    DbConnection m_db;
    MYSQL* m_mysql = nullptr;
    std::size_t m_request = 0;
    QSqlQuery m_claim, m_release, m_pending, m_company, m_openBoleto, m_marker, m_intent, m_done, m_insert, m_stored, m_clear;
    int m_companyColumns = 0;
    int m_dueColumn = 0;
    std::vector<QVariant> m_storedCompany;
};

int compare(int rounds)
{
    const testsupport::TestCertificates certificates;
    testsupport::FakeHttpServer server(testsupport::TlsFiles{certificates.serverCert(), certificates.serverKey(), {}});
    const std::string caFile = certificates.caFile();
    std::atomic<int> nextId{1};
    // Answers as the services send them, with a charset: the fake server then does not
    // compress them, so its own compression work does not hide what the run adds.
    const std::string json = "application/json; charset=utf-8";
    server.setHandler([&](const testsupport::RecordedRequest& r) {
        if (r.path == "/v1/authorize")
            return testsupport::FakeResponse(200, R"({"access_token": "tok-1", "expires_in": 600})", json);
        if (r.path == "/v1/charge/one-step")
            return testsupport::FakeResponse(200, chargeAnswer(nextId++), json);
        if (r.path.rfind("/ws/", 0) == 0)
            return testsupport::FakeResponse(200, R"({"cep": "64000-100", "logradouro": "Rua A"})", json);
        return testsupport::FakeResponse(200, R"({"code": 200})", json);
    });
    ModelTestHome home({{"EFI/ApiUrl", server.baseUrl()},
                        {"EFI/ClientId", "id"},
                        {"EFI/ClientSecret", "secret"},
                        {"Lookups/ViaCEP", server.baseUrl()},
                        {"Http/CaBundle", caFile}});
    const InstallationSettings settings = home.settings();
    DbConnection db(DbTest::settings());
    db.open();
    db.exec("DELETE FROM empresa");
    for (int i = 1; i <= companies; ++i)
        db.exec("INSERT INTO empresa (cnpj, razao, endereco, numero, bairro, cidade, uf, cep, email, fone, data, "
                "vencimento, ativo, selecao, vlmensal, cnpj_representante) VALUES (:cnpj, :razao, 'RUA A', '10', "
                "'CENTRO', 'TERESINA', 'PI', '64000100', 'contato@farmacia.com.br', '86999123456', '2025-01-01', "
                "'2026-03-10', 'S', 'S', 150.50, '00000000000191')",
                {{":cnpj", QString::number(10000000000000LL + i)},
                 {":razao", QStringLiteral("FARMACIA %1").arg(i, 4, 10, QLatin1Char('0'))}});
    // Before each side: marks back on, no charge rows, the API's charge numbers from 1.
    const auto reset = [&] {
        db.exec("DELETE FROM efiboleto");
        db.exec("DELETE FROM chamada_externa");
        db.exec("DELETE FROM transacao_marca");
        db.exec("UPDATE empresa SET selecao = 'S', boletosabertos = 0");
        nextId = 1;
        server.clearRequests();
    };

    // The list's window, shown offscreen as the console's.
    QWidget window;
    window.resize(1366, 768);
    window.show();
    // A first run, untimed: its requests are what the floor replays, its rows what the
    // floor writes; then the floor once, untimed, and both compared.
    const MarkedRun run{db, settings, &window};
    reset();
    run();
    const auto runRequests = server.requests();
    const std::string runOutcome = outcome(db);
    const RunScript script(db, runRequests);
    BareRun bare(server.baseUrl(), caFile, script);
    {
        bare.claim(0);
        DbConnection other(DbTest::settings());
        other.open();
        const bool taken = Claim::take(other, Claim::Target::Company, script.billed[0].first).has_value();
        bare.release(0);
        if (taken) {
            std::fprintf(stderr, "the floor's claim is not the run's\n");
            return 1;
        }
    }
    reset();
    bare();
    if (benchsupport::sentParts(server.requests()) != benchsupport::sentParts(runRequests)) {
        std::fprintf(stderr, "the sides sent different requests\n");
        return 1;
    }
    if (outcome(db) != runOutcome) {
        std::fprintf(stderr, "the sides left different rows\n");
        return 1;
    }

    for (const benchsupport::Commits commits : {benchsupport::Commits::AsConfigured, benchsupport::Commits::Cheap}) {
        std::optional<benchsupport::CheapCommits> cheap;
        if (commits == benchsupport::Commits::Cheap)
            cheap.emplace(db);
        std::printf("%s:\n", benchsupport::commitsName(commits));
        std::vector<double> ratios, cpuRatios;
        for (int repetition = 1; repetition <= benchsupport::repetitions; ++repetition) {
            std::vector<double> runCpu, bareCpu;
            const auto timed = [&](auto& side, std::vector<double>& cpu) {
                reset();
                const double before = benchsupport::threadCpuSeconds();
                const double seconds = side();
                cpu.push_back(benchsupport::threadCpuSeconds() - before);
                return seconds;
            };
            const auto [runTimes, bareTimes] = benchsupport::alternate(
                rounds, [&] { return timed(run, runCpu); }, [&] { return timed(bare, bareCpu); });
            const double runSeconds = benchsupport::median(runTimes), bareSeconds = benchsupport::median(bareTimes);
            const double runCpuSeconds = benchsupport::median(runCpu), bareCpuSeconds = benchsupport::median(bareCpu);
            ratios.push_back(runSeconds / bareSeconds);
            cpuRatios.push_back(runCpuSeconds / bareCpuSeconds);
            std::printf("repetition %d, %d rounds of %d companies, %d requests, a claim, a pending call and one "
                        "transaction each: marked run %.3f s (%.2f ms/company), floor %.3f s (%.2f ms/company), "
                        "ratio %.3f (medians); CPU of the side's own thread: marked run %.3f s, floor %.3f s, "
                        "ratio %.3f\n",
                        repetition, rounds, companies, requestsPerCompany, runSeconds, runSeconds * 1000 / companies,
                        bareSeconds, bareSeconds * 1000 / companies, ratios.back(), runCpuSeconds, bareCpuSeconds,
                        cpuRatios.back());
            std::fflush(stdout);
        }
        const std::string pass = commits == benchsupport::Commits::Cheap ? ", cheap commits" : "";
        benchsupport::printRatio("marked run / floor, wall time" + pass, ratios, {benchsupport::GoalKind::AtMost, 1.3});
        benchsupport::printRatio("marked run / floor, CPU of the side's own thread" + pass, cpuRatios,
                                 {benchsupport::GoalKind::AtMost, 1.3});
    }

    reset();
    const auto runMemory = benchsupport::peakMemoryInChild([&] {
        DbConnection conexao(DbTest::settings());
        conexao.open();
        QWidget own;
        own.resize(1366, 768);
        own.show();
        MarkedRun{conexao, settings, &own}();
    });
    reset();
    const auto bareMemory = benchsupport::peakMemoryInChild([&] { BareRun(server.baseUrl(), caFile, script)(); });
    benchsupport::printPeakMemory("marked run", runMemory, "floor", bareMemory);
    return 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
    if (rounds < 1) {
        std::fprintf(stderr, "usage: efi_marked_run_bench [ROUNDS]\n");
        return 2;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    BenchSchema::SetUpTestSuite();
    int result = 1;
    try {
        result = compare(rounds);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", e.what());
    }
    BenchSchema::TearDownTestSuite();
    curl_global_cleanup();
    return result;
}
