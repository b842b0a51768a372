#include "rules/BankBoletoRuns.h"

#include "connection/ConnectionInterfaces.h"
#include "connection/UniDacConnection.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QScopeGuard>

#include <algorithm>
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

namespace {

QString withStop(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.endsWith(u'.') ? trimmed : trimmed + u'.';
}

const QString bankName = QStringLiteral("BANCO DO BRASIL");

} // namespace

QString BankBoletoRun::MarkedReport::text() const
{
    QStringList parts;
    if (!skipped.isEmpty())
        parts << QStringLiteral("Boletos não gerados agora para estas empresas, que outro console estava cobrando:\n") +
                     skipped.join(u'\n');
    if (!blocked.isEmpty())
        parts << QStringLiteral("Boletos não gerados agora para estas empresas, porque um registro anterior ficou sem "
                                "confirmação:\n") +
                     blocked.join(u'\n');
    return parts.join(QStringLiteral("\n\n"));
}

BankBoletoRun::BankBoletoRun(Service& service, DbConnection& db, ResellerScope scope, Clock clock)
    : m_service(service), m_db(db), m_scope(std::move(scope)), m_clock(std::move(clock)),
      m_origin(CallOrigin::thisConsole(m_scope.resellerCnpj()))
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

void BankBoletoRun::progress(int done, int total) const
{
    if (m_progress)
        m_progress(done, total);
}

BankBoletoRun::StoredWith BankBoletoRun::storedWith(const PendingCall& call, const CompanyRow& company, bool marked)
{
    return [this, call, company, marked](iModelConnectionsComponents& connection) {
        // The row's own connection (storeTogether admits no other), in its transaction.
        DbConnection& rowDb = dynamic_cast<TModelConnectionsComponentsUniDac&>(connection).connection();
        OutsideCalls(rowDb, m_origin).recordDone(call, QStringLiteral("boleto %1 registrado").arg(call.reference));
        if (!marked)
            return;
        connection.ExecSQL(BillingCompany::chargeStoredStatement(m_scope),
                           BillingCompany::chargeStoredParams(m_scope, company));
    };
}

bool BankBoletoRun::settleEarlier(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked)
{
    bool found = false;
    calls.settle(claim, CallKind::BankRegistration, {company.codigo, std::nullopt}, [&](const PendingCall& call) {
        m_service.ConfiguraBoleto();
        // Due date and amount are the bank's: what it holds is what is stored.
        fill(company, call.reference, company.vencimento);
        m_service.This().BANCO(bankName);
        if (!m_service.storeFoundTitle(storedWith(call, company, marked)))
            return OutsideCalls::Verdict::NotSent;
        found = true;
        return OutsideCalls::Verdict::Recorded;
    });
    return found;
}

PendingCall BankBoletoRun::recordIntent(OutsideCalls& calls, const Claim& claim, const CompanyRow& company)
{
    const TMensalidadeSistema& e = m_service.This();
    const QString summary = QStringLiteral("R$ %1, vencimento %2, %3, %4")
                                .arg(BrFormat::money(e.VALORDOCUMENTO()), BrFormat::date(e.VENCIMENTO()), company.cnpj,
                                     company.razao);
    return calls.recordIntent(claim, CallKind::BankRegistration, e.NUMERODOCUMENTO(), {company.codigo, std::nullopt},
                              summary);
}

void BankBoletoRun::registerAndStore(OutsideCalls& calls, const PendingCall& call, const CompanyRow& company,
                                     bool marked)
{
    try {
        m_service.EnviaBoleto();
    } catch (const Error& e) {
        // Refused, or never sent: the bank holds nothing under the number.
        if (!m_service.LastTitleMayBeAtBank()) {
            calls.recordRefused(call, e.message());
            throw;
        }
        throw HttpError(QStringLiteral("%1 O boleto %2 de %3 ficou sem confirmação do banco; ele será conferido no "
                                       "banco antes de qualquer novo registro desta empresa.")
                            .arg(withStop(e.message()), call.reference, company.razao),
                        e.detail());
    }
    try {
        m_service.InsertBoleto(storedWith(call, company, marked));
    } catch (const ClaimLost&) {
        throw;
    } catch (const Error& e) {
        // A COMMIT whose outcome could not be told may have landed: the text claims
        // neither way, and the next run finds the call done or settles it.
        throw DbError(QStringLiteral("O boleto %1 de %2 foi registrado no banco, mas a gravação não se confirmou: %3 "
                                     "Ele será conferido no banco e gravado, se faltar, na próxima geração de boletos "
                                     "desta empresa, sem novo registro.")
                          .arg(call.reference, company.razao, withStop(e.message())),
                      e.detail());
    }
}

int BankBoletoRun::run(const CompanyRow& row, int quantity, QString& vencimento, QString& counterText)
{
    const std::optional<Claim> claim = Claim::take(m_db, Claim::Target::Company, row.codigo);
    if (!claim)
        throw ClaimLost(QStringLiteral("Outro console está gerando boletos para esta empresa agora; tente de novo em "
                                       "instantes."));
    OutsideCalls calls(m_db, m_origin);
    const auto stored = [&] {
        const std::optional<CompanyRow> now = BillingCompany::byCode(m_db, m_scope, row.codigo);
        if (!now)
            throw ValidationError(QStringLiteral("Abra ou grave uma empresa antes de gerar boletos."));
        return *now;
    };
    settleEarlier(calls, *claim, stored(), false);
    // What is billed is the company as stored, never a list row read before.
    const CompanyRow company = stored();

    vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), -1));
    const int total = std::max(quantity, 0);
    progress(0, total);
    int registered = 0;
    int drawn = 0;
    bool recorded = false;
    try {
        for (int i = 0; i < quantity; ++i) {
            drawn = 0;
            recorded = false;
            m_service.ConfiguraBoleto();
            drawn = m_service.GeraNumeroBoleto();
            vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), 1));
            fill(company, QString::number(drawn), BrFormat::parseDate(vencimento));
            m_service.This().BANCO(bankName);
            m_service.PreencheBoleto();
            const PendingCall call = recordIntent(calls, *claim, company);
            recorded = true;
            registerAndStore(calls, call, company, false);
            ++registered;
            m_service.GetBoletoAberto();
            BillingCompany::writeOpenCount(m_db, m_scope, company.cnpj);
            counterText = QString::number(drawn);
            progress(registered, total);
        }
        m_service.ImprimeBoleto().GerarPDF().ZerarListaBoletos();
    } catch (...) {
        // A number under which an intent was recorded is never drawn again: the record
        // names it, and the bank may hold it.
        if (drawn > 0)
            counterText = QString::number(!recorded && BoletoCounter::giveBack(m_db, drawn) ? drawn - 1 : drawn);
        // Titles left in the list would be sent and printed again by the next run.
        m_service.ZerarListaBoletos();
        throw;
    }
    return registered;
}

const QString BankBoletoRun::markedQuestion = QStringLiteral("Gerar boleto para clientes selecionados?");

int BankBoletoRun::runMarked(const std::vector<CompanyRow>& rows, QString& counterText)
{
    m_report = MarkedReport();
    OutsideCalls calls(m_db, m_origin);
    const int total = static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const CompanyRow& r) { return r.selecao == QStringLiteral("S"); }));
    int done = 0;
    progress(0, total);
    // Left marked at the end: another console bills them, or a registration is to be checked.
    QSet<int> kept;
    bool titlesListed = false;
    try {
        for (const CompanyRow& listed : rows) {
            if (listed.selecao != QStringLiteral("S"))
                continue;
            const auto next = qScopeGuard([&] { progress(++done, total); });
            const std::optional<Claim> claim = Claim::take(m_db, Claim::Target::Company, listed.codigo);
            if (!claim) {
                m_report.skipped << listed.razao;
                kept.insert(listed.codigo);
                continue;
            }
            // Billed meanwhile by another console, unmarked, or out of reach: not a candidate now.
            const std::optional<CompanyRow> company = BillingCompany::byCode(m_db, m_scope, listed.codigo, true);
            if (!company)
                continue;
            try {
                if (settleEarlier(calls, *claim, *company, true)) {
                    ++m_report.billed;
                    continue;
                }
            } catch (const CallBlocked& e) {
                m_report.blocked << company->razao + QStringLiteral(": ") + e.message();
                kept.insert(company->codigo);
                continue;
            }
            m_service.ConfiguraBoleto();
            counterText = QString::number(m_service.GeraNumeroBoleto());
            fill(*company, counterText, company->vencimento);
            m_service.PreencheBoleto();
            titlesListed = true;
            registerAndStore(calls, recordIntent(calls, *claim, *company), *company, true);
            ++m_report.billed;
            m_service.GetBoletoAberto();
        }
        if (titlesListed)
            m_service.ImprimeBoleto().GerarPDF().ZerarListaBoletos();
    } catch (...) {
        // Titles left in the list would be sent and printed again by the next run.
        m_service.ZerarListaBoletos();
        throw;
    }
    BillingCompany::clearMarksExcept(m_db, m_scope, kept);
    return m_report.billed;
}

void BankBoletoRun::declineMarked()
{
    BillingCompany::clearMarks(m_db, m_scope);
}
