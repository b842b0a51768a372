#include "rules/BankBoletoRuns.h"

#include "bank/BoletoComponent.h"
#include "connection/ConnectionInterfaces.h"
#include "connection/UniDacConnection.h"
#include "core/BrFormat.h"
#include "core/Errors.h"
#include "rules/EfiBoletoRuns.h"
#include "rules/PendingCharges.h"

#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <exception>
#include <limits>
#include <optional>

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

bool giveBackRefused(DbConnection& db, int drawn, qint64 refusedCall)
{
    // One statement: the counter steps back and the refused record lets go of the
    // number (it keeps its reason under "<number>/<record>"), both or neither.
    return db.exec(QStringLiteral("UPDATE numero_boleto_generator g, chamada_externa c"
                                  " SET g.nboleto = g.nboleto - 1, c.referencia = CONCAT(c.referencia, '/', c.id)"
                                  " WHERE g.nboleto = :drawn AND c.id = :call AND c.estado = 'RECUSADA'"
                                  " AND c.referencia = :reference"),
                   {{QStringLiteral(":drawn"), drawn},
                    {QStringLiteral(":call"), refusedCall},
                    {QStringLiteral(":reference"), QString::number(drawn)}}) > 0;
}

} // namespace BoletoCounter

namespace {

QString withStop(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.endsWith(u'.') ? trimmed : trimmed + u'.';
}

const QString bankName = QStringLiteral("BANCO DO BRASIL");

// What the intent of a registration records in the words the user reads beside a
// pending call. Intents recorded before the amount and due date were kept apart hold
// them only here.
QString intentSummary(Money amount, const QDate& due, const CompanyRow& company)
{
    return QStringLiteral("R$ %1, vencimento %2, %3, %4")
        .arg(BrFormat::money(amount), BrFormat::date(due), company.cnpj, company.razao);
}

struct SentTitle {
    Money amount;
    QDate due;
};

// The amount and due date the intent kept, or (an older intent) its summary holds;
// nullopt when neither says.
std::optional<SentTitle> sentTitle(const PendingCall& call)
{
    if (call.sent.amount && call.sent.due.isValid())
        return SentTitle{*call.sent.amount, call.sent.due};
    const QString& summary = call.summary;
    static const QRegularExpression form(QStringLiteral(R"(^R\$ ([0-9.]+,[0-9]{2}), vencimento ([0-9]{2}/[0-9]{2}/[0-9]{4}),)"));
    const QRegularExpressionMatch match = form.match(summary);
    if (!match.hasMatch())
        return std::nullopt;
    try {
        return SentTitle{Money::parse(match.captured(1)), BrFormat::parseDate(match.captured(2))};
    } catch (const Error&) {
        return std::nullopt;
    }
}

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
    if (!alreadyOpen.isEmpty())
        parts << QStringLiteral("Boletos não gerados agora para estas empresas, porque já têm boleto em aberto com o "
                                "mesmo vencimento:\n") +
                     alreadyOpen.join(u'\n');
    if (!notices.isEmpty())
        parts << notices.join(u'\n');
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
        // Told only once the row is committed (noteDuplicate).
        m_duplicate =
            OutsideCalls(rowDb, m_origin).recordDone(call, QStringLiteral("boleto %1 registrado").arg(call.reference));
        if (!marked)
            return;
        connection.ExecSQL(BillingCompany::chargeStoredStatement(m_scope),
                           BillingCompany::chargeStoredParams(m_scope, company));
    };
}

void BankBoletoRun::noteDuplicate(const CompanyRow& company)
{
    if (!m_duplicate)
        return;
    m_notices << company.razao + QStringLiteral(": ") + m_duplicate->text();
    m_duplicate.reset();
}

QList<QDate> BankBoletoRun::settleEarlier(OutsideCalls& calls, const Claim& claim, const CompanyRow& company,
                                          bool marked)
{
    QList<QDate> found;
    const CallDuration duration = m_service.registrationDuration();
    calls.settle(claim, CallKind::BankRegistration, {company.codigo, std::nullopt}, [&](const PendingCall& call) {
        m_service.ConfiguraBoleto();
        // What was sent, as the intent recorded it: the bank's title must match it.
        const std::optional<SentTitle> sent = sentTitle(call);
        fill(company, call.reference, sent ? sent->due : QDate());
        m_service.This().VALORDOCUMENTO(sent ? sent->amount : Money()).BANCO(bankName);
        m_duplicate.reset();
        try {
            if (!m_service.storeFoundTitle(storedWith(call, company, marked)))
                return OutsideCalls::Verdict::NotSent;
        } catch (const TitleDiffers& e) {
            // The bank has it, so nothing may be registered again; nor may it be stored as ours.
            throw CallBlocked(e.message() + QStringLiteral(" Confira o boleto no banco; nenhum novo registro desta "
                                                           "empresa será feito enquanto isso."),
                              e.detail());
        }
        noteDuplicate(company);
        found << m_service.This().VENCIMENTO();
        return OutsideCalls::Verdict::Recorded;
    }, duration);
    return found;
}

QStringList BankBoletoRun::settleForOtherRun(OutsideCalls& calls, const Claim& claim, const CompanyRow& company)
{
    m_notices.clear();
    try {
        if (!settleEarlier(calls, claim, company, false).isEmpty()) {
            BillingCompany::writeOpenCount(m_db, m_scope, company.cnpj);
            m_service.ImprimeBoleto().GerarPDF();
        }
    } catch (...) {
        // A title left in the list would be printed again by the next bank run.
        m_service.ZerarListaBoletos();
        throw;
    }
    m_service.ZerarListaBoletos();
    return m_notices;
}

void BankBoletoRun::settleEfi(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked)
{
    if (!m_efi) {
        PendingCharges::requireNone(m_db, CallKind::EfiCharge, company.codigo);
        return;
    }
    EfiBoletoRuns efi(*m_efi, m_db, m_scope);
    efi.setOrigin(m_origin);
    m_notices << efi.settleForOtherRun(calls, claim, company, marked);
}

PendingCall BankBoletoRun::recordIntent(OutsideCalls& calls, const Claim& claim, const CompanyRow& company)
{
    const TMensalidadeSistema& e = m_service.This();
    // What the bank's query of the title will be held to.
    const SentFacts sent{e.VALORDOCUMENTO(), e.VENCIMENTO(), BrFormat::digits(company.cnpj)};
    return calls.recordIntent(claim, CallKind::BankRegistration, e.NUMERODOCUMENTO(), {company.codigo, std::nullopt},
                              intentSummary(e.VALORDOCUMENTO(), e.VENCIMENTO(), company),
                              m_service.registrationDuration(), sent);
}

void BankBoletoRun::registerAndStore(OutsideCalls& calls, const PendingCall& call, const CompanyRow& company,
                                     bool marked, bool& refused)
{
    std::exception_ptr failure;
    QString message, detail;
    bool neverSent = false;
    try {
        m_service.EnviaBoleto();
    } catch (const RequestNotSent& e) {
        failure = std::current_exception();
        message = e.message();
        neverSent = true;
    } catch (const Error& e) {
        failure = std::current_exception();
        message = e.message();
        detail = e.detail();
    }
    if (neverSent) {
        // The title provably never left (connection refused, name not resolved): the
        // bank holds nothing under the number, and the company is free again. Should that
        // not be written, the call stays pending and the bank's query settles it later;
        // either way the user reads the network failure.
        try {
            calls.recordNotSent(call, message);
        } catch (const Error&) {
        }
        std::rethrow_exception(failure);
    }
    if (failure && !m_service.LastTitleMayBeAtBank()) {
        // Refused: the bank holds nothing under the number. The record keeps the bank's
        // reason; should it not be written, the call stays pending and the bank's query
        // settles it later. Either way the user reads the bank's reason.
        try {
            calls.recordRefused(call, message);
        } catch (const Error& e) {
            throw HttpError(message, detail + QStringLiteral("; refusal not recorded: ") + e.message());
        }
        refused = true;
        std::rethrow_exception(failure);
    }
    if (failure)
        throw HttpError(QStringLiteral("%1 O boleto %2 de %3 ficou sem confirmação do banco; ele será conferido no "
                                       "banco antes de qualquer novo registro desta empresa.")
                            .arg(withStop(message), call.reference, company.razao),
                        detail);
    if (const QString file = m_service.RetornoFalha(); !file.isEmpty())
        m_notices << QStringLiteral("O boleto %1 de %2 foi registrado no banco, mas o arquivo de retorno não foi "
                                    "gravado: %3")
                         .arg(call.reference, company.razao, file);
    m_duplicate.reset();
    try {
        m_service.InsertBoleto(storedWith(call, company, marked));
    } catch (const ClaimLost&) {
        throw;
    } catch (const Error& e) {
        // A COMMIT whose outcome could not be told may have landed: the text claims
        // neither way. Not landed, the call is still pending, and every bank run settles
        // a company's pending registrations through the bank's query before it
        // registers anything for the company.
        throw DbError(QStringLiteral("O boleto %1 de %2 foi registrado no banco, mas a gravação não se confirmou: %3 "
                                     "Se faltar, ele será conferido no banco na próxima geração de boletos do Banco "
                                     "do Brasil desta empresa e gravado se for como foi enviado; nenhum novo registro "
                                     "desta empresa será feito antes disso.")
                          .arg(call.reference, company.razao, withStop(e.message())),
                      e.detail());
    }
    noteDuplicate(company);
}

int BankBoletoRun::run(const CompanyRow& row, int quantity, QString& vencimento, QString& counterText)
{
    m_notices.clear();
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
    // Titles an earlier run registered and lost the answer of: each is one of this
    // run's boletos when its due date is one of the run's.
    QList<QDate> settled = settleEarlier(calls, *claim, stored(), false);
    // An EFI charge found now is an open boleto the question below names.
    settleEfi(calls, *claim, stored(), false);
    // What is billed is the company as stored, never a list row read before.
    const CompanyRow company = stored();
    m_declined = false;
    QList<QDate> dues;  // as the loop below steps them
    QDate due = BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), -1);
    for (int i = 0; i < quantity; ++i)
        dues << (due = BrFormat::addMonthsClamped(due, 1));
    if (!confirmDueDates(company, dues, settled)) {
        m_declined = true;
        m_service.ZerarListaBoletos();
        return 0;
    }

    vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), -1));
    const int total = std::max(quantity, 0);
    progress(0, total);
    int registered = 0;
    int drawn = 0;
    bool recorded = false;
    bool refused = false;
    qint64 call = 0;
    try {
        for (int i = 0; i < quantity; ++i) {
            drawn = 0;
            recorded = false;
            vencimento = BrFormat::date(BrFormat::addMonthsClamped(BrFormat::parseDate(vencimento), 1));
            const QDate due = BrFormat::parseDate(vencimento);
            if (settled.removeOne(due)) {
                ++registered;
                progress(registered, total);
                continue;
            }
            m_service.ConfiguraBoleto();
            drawn = m_service.GeraNumeroBoleto();
            fill(company, QString::number(drawn), due);
            m_service.This().BANCO(bankName);
            m_service.PreencheBoleto();
            const PendingCall intent = recordIntent(calls, *claim, company);
            recorded = true;
            call = intent.id;
            registerAndStore(calls, intent, company, false, refused);
            ++registered;
            m_service.GetBoletoAberto();
            BillingCompany::writeOpenCount(m_db, m_scope, company.cnpj);
            counterText = QString::number(drawn);
            progress(registered, total);
        }
        m_service.ImprimeBoleto().GerarPDF().ZerarListaBoletos();
    } catch (...) {
        // Titles left in the list would be sent and printed again by the next run.
        m_service.ZerarListaBoletos();
        // The number goes back when nothing names it: no intent recorded under it, or
        // the bank refused it (its record lets go of it). Only while it is still the
        // last one drawn. A give-back that fails leaves a gap, never hides the failure.
        if (drawn > 0) {
            bool back = false;
            try {
                back = refused ? BoletoCounter::giveBackRefused(m_db, drawn, call)
                               : !recorded && BoletoCounter::giveBack(m_db, drawn);
            } catch (const Error&) {
            }
            counterText = QString::number(back ? drawn - 1 : drawn);
        }
        throw;
    }
    return registered;
}

bool BankBoletoRun::confirmDueDates(const CompanyRow& company, const QList<QDate>& dues, const QList<QDate>& found)
{
    QStringList open;
    for (const QDate& due : dues)
        if (!found.contains(due))
            if (const auto boleto = BillingCompany::openBoletoDueOn(m_db, m_scope, company.cnpj, due))
                open << boleto->text();
    if (open.isEmpty())
        return true;
    return m_confirm && m_confirm(BillingCompany::openBoletoQuestion(company.razao, open));
}

const QString BankBoletoRun::markedQuestion = QStringLiteral("Gerar boleto para clientes selecionados?");

int BankBoletoRun::runMarked(const std::vector<CompanyRow>& rows, QString& counterText)
{
    m_report = MarkedReport();
    m_notices.clear();
    const auto noticed = qScopeGuard([this] { m_report.notices = m_notices; });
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
                if (!settleEarlier(calls, *claim, *company, true).isEmpty()) {
                    titlesListed = true;
                    ++m_report.billed;
                    continue;
                }
                // An EFI charge found now is named below as an open boleto of its due date.
                settleEfi(calls, *claim, *company, true);
            } catch (const CallBlocked& e) {
                m_report.blocked << company->razao + QStringLiteral(": ") + e.message();
                kept.insert(company->codigo);
                continue;
            }
            if (const auto open = BillingCompany::openBoletoDueOn(m_db, m_scope, company->cnpj, company->vencimento)) {
                m_report.alreadyOpen << company->razao + QStringLiteral(": ") + open->text();
                kept.insert(company->codigo);
                continue;
            }
            m_service.ConfiguraBoleto();
            counterText = QString::number(m_service.GeraNumeroBoleto());
            fill(*company, counterText, company->vencimento);
            m_service.PreencheBoleto();
            titlesListed = true;
            bool refused = false;  // the number stays taken: this run never sets the counter back
            registerAndStore(calls, recordIntent(calls, *claim, *company), *company, true, refused);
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
