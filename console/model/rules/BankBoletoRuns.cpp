#include "rules/BankBoletoRuns.h"

#include "connection/ConnectionInterfaces.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <limits>

namespace BoletoCounter {

int current(DbConnection& db)
{
    return db.scalar(QStringLiteral("SELECT nboleto FROM numero_boleto_generator")).toInt();
}

void set(DbConnection& db, const QString& text)
{
    bool isNumber = false;
    const qlonglong value = text.trimmed().toLongLong(&isNumber);
    if (!isNumber || value < 0 || value > std::numeric_limits<int>::max())
        throw ValidationError(QStringLiteral("O número do boleto deve ser um número inteiro."));
    const auto tooLow = [](int counter) {
        return ValidationError(
            QStringLiteral("O número do boleto não pode ser menor que o atual (%1): números já usados se repetiriam.")
                .arg(counter));
    };
    const int counter = current(db);
    if (value < counter)
        throw tooLow(counter);
    // The condition keeps a number drawn by another console in the meantime.
    const qint64 changed = db.exec(QStringLiteral("UPDATE numero_boleto_generator SET nboleto = :nboleto "
                                                  "WHERE nboleto <= :nboleto"),
                                   {{QStringLiteral(":nboleto"), static_cast<int>(value)}});
    if (changed == 0 && current(db) > value)
        throw tooLow(current(db));
}

bool giveBack(DbConnection& db, int drawn)
{
    return db.exec(QStringLiteral("UPDATE numero_boleto_generator SET nboleto = nboleto - 1 WHERE nboleto = :drawn"),
                   {{QStringLiteral(":drawn"), drawn}}) > 0;
}

} // namespace BoletoCounter

BankBoletoRun::BankBoletoRun(Service& service, DbConnection& db, ResellerScope scope, Clock clock)
    : m_service(service), m_db(db), m_scope(std::move(scope)), m_clock(std::move(clock))
{
    if (!m_clock)
        m_clock = [] { return QDateTime::currentDateTime(); };
}

QString BankBoletoRun::question(const CompanyRow& row)
{
    return QStringLiteral("Gerar boleto para ") + row.razao + QStringLiteral(" com vencimento ") +
           BrFormat::date(row.vencimento) + QStringLiteral("?");
}

void BankBoletoRun::fill(const CompanyRow& row, const QString& numero, const QDate& due)
{
    const QDate now = m_clock().date();
    m_service.This()
        .NUMERODOCUMENTO(numero)
        .DATAPROCESSAMENTO(now)
        .DATADOCUMENTO(now)
        .VENCIMENTO(due)
        .VALORDOCUMENTO(row.vlMensal)
        .ESPECIEDOC(QStringLiteral("DS"))
        .ESPECIEMOD(QStringLiteral("R$"))
        .CARTEIRA(QStringLiteral("17"))
        .QRCODEENV(QString())
        .ID_CNPJ(row.cnpj)
        .RAZAO(row.razao)
        .ENDERECO(row.endereco)
        .NUMERO(row.numero)
        .BAIRRO(row.bairro)
        .CIDADE(row.cidade)
        .UF(row.uf)
        .CEP(row.cep);
}

int BankBoletoRun::run(const CompanyRow& row, int quantity, QString& vencimento, QString& counterText)
{
    vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), -1));
    int registered = 0;
    int drawn = 0;
    enum class Stage { Preparing, Sending, Registered } stage = Stage::Preparing;
    try {
        for (int i = 0; i < quantity; ++i) {
            drawn = 0;
            stage = Stage::Preparing;
            m_service.ConfiguraBoleto();
            drawn = m_service.GeraNumeroBoleto();
            vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), 1));
            fill(row, QString::number(drawn), BrFormat::parseDate(vencimento));
            m_service.This().BANCO(QStringLiteral("BANCO DO BRASIL"));
            m_service.PreencheBoleto();
            stage = Stage::Sending;
            m_service.EnviaBoleto();
            stage = Stage::Registered;
            ++registered;
            m_service.InsertBoleto().GetBoletoAberto();
            BillingCompany::writeOpenCount(m_db, m_scope, row.cnpj);
            counterText = QString::number(drawn);
        }
        m_service.ImprimeBoleto().GerarPDF().ZerarListaBoletos();
    } catch (...) {
        // The number goes back only when the bank surely has nothing under it: the
        // failure came before the request, or the bank refused the title.
        const bool mayBeAtBank =
            stage == Stage::Registered || (stage == Stage::Sending && m_service.LastTitleMayBeAtBank());
        if (drawn > 0)
            counterText = QString::number(!mayBeAtBank && BoletoCounter::giveBack(m_db, drawn) ? drawn - 1 : drawn);
        // Titles left in the list would be sent and printed again by the next run.
        m_service.ZerarListaBoletos();
        throw;
    }
    return registered;
}

const QString BankBoletoRun::markedQuestion = QStringLiteral("Gerar boleto para clientes selecionados?");

int BankBoletoRun::runMarked(const std::vector<CompanyRow>& rows, QString& counterText)
{
    const QSet<int> marked = BillingCompany::markedCompanies(m_db, m_scope);
    int registered = 0;
    try {
        for (const CompanyRow& row : rows) {
            if (row.selecao != QStringLiteral("S") || !marked.contains(row.codigo))
                continue;
            m_service.ConfiguraBoleto();
            counterText = QString::number(m_service.GeraNumeroBoleto());
            fill(row, counterText, row.vencimento);
            m_service.PreencheBoleto().EnviaBoleto();
            const ResellerScope& scope = m_scope;
            // The mark and the count of open boletos change with the stored row.
            m_service.InsertBoleto([&scope, &row](iModelConnectionsComponents& connection) {
                QVariantList params = {row.codigo, row.cnpj};
                if (scope.bindsReseller())
                    params << scope.resellerCnpj();
                connection.ExecSQL(BillingCompany::chargeStoredStatement(scope), params);
            });
            ++registered;
            m_service.GetBoletoAberto();
        }
        m_service.ImprimeBoleto().GerarPDF().ZerarListaBoletos();
    } catch (...) {
        // Titles left in the list would be sent and printed again by the next run.
        m_service.ZerarListaBoletos();
        throw;
    }
    BillingCompany::clearMarks(m_db, m_scope);
    return registered;
}

void BankBoletoRun::declineMarked()
{
    BillingCompany::clearMarks(m_db, m_scope);
}
