#include "rules/EfiBoletoRuns.h"

#include "connection/UniDacConnection.h"
#include "core/BrFormat.h"
#include "core/Errors.h"
#include "rules/BankBoletoRuns.h"
#include "rules/PendingCharges.h"

#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSet>

#include <algorithm>

namespace {

// Our reference of a charge, sent in metadata.custom_id: unique, and telling the fee
// kind, which a charge found in EFI's list must be stored with.
QString newCustomId(int codigo, const QString& feeKind)
{
    const char kind = feeKind == EfiBoletoRuns::compra ? 'C' : 'L';
    return QStringLiteral("crv-%1-%2-%3")
        .arg(codigo)
        .arg(QLatin1Char(kind))
        .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
}

QString feeKindOf(const QString& customId)
{
    return customId.section(u'-', 2, 2) == QLatin1String("C") ? EfiBoletoRuns::compra : EfiBoletoRuns::licenca;
}

QString withStop(const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.endsWith(u'.') ? trimmed : trimmed + u'.';
}

// Records how a call ended from inside the handler of its failure: a record that cannot
// be written leaves the call pending (the lookup settles it later) and never hides the
// failure being handled.
template <class Record>
void settleQuietly(Record record)
{
    try {
        record();
    } catch (const Error&) {
    }
}

} // namespace

QString EfiBoletoRuns::MarkedReport::text() const
{
    return success + duplicatesText() + notBilled();
}

QString EfiBoletoRuns::MarkedReport::duplicatesText() const
{
    if (duplicates.isEmpty())
        return {};
    return QStringLiteral("\n\nCobranças em duplicidade:\n") + duplicates.join(u'\n');
}

QString EfiBoletoRuns::MarkedReport::notBilled() const
{
    QString text;
    if (!skipped.isEmpty())
        text += QStringLiteral("\n\nNão cobradas agora, porque outro console as estava cobrando:\n") +
                skipped.join(u'\n');
    if (!blocked.isEmpty())
        text += QStringLiteral("\n\nNão cobradas agora, porque uma cobrança anterior ficou sem confirmação:\n") +
                blocked.join(u'\n');
    if (!alreadyOpen.isEmpty())
        text += QStringLiteral("\n\nNão cobradas agora, porque já têm boleto em aberto com o mesmo vencimento:\n") +
                alreadyOpen.join(u'\n');
    if (!unconfirmed.isEmpty())
        text += QStringLiteral("\n\nCobranças desta geração ainda sem confirmação (as empresas continuam marcadas):\n") +
                unconfirmed.join(u'\n');
    return text;
}

EfiBoletoRuns::EfiBoletoRuns(iControllerEFIBoleto& efi, DbConnection& db, ResellerScope scope,
                             const ConsoleEdition& edition)
    : m_efi(efi), m_db(db), m_scope(std::move(scope)), m_edition(edition),
      m_origin(CallOrigin::thisConsole(m_scope.resellerCnpj()))
{
}

int EfiBoletoRuns::quantity(const QString& text)
{
    bool isNumber = false;
    const int value = text.trimmed().toInt(&isNumber);
    if (!isNumber)
        throw ConversionError(QStringLiteral("'%1' não é um valor inteiro válido").arg(text));
    if (value > maxQuantity)
        throw ValidationError(QStringLiteral("A quantidade de boletos deve ser de no máximo %1.").arg(maxQuantity));
    return value;
}

ChargeStoredWith EfiBoletoRuns::storedWith(const PendingCall& call, const CompanyRow& company, bool marked)
{
    return [this, call, company, marked](iModelConnectionsComponents& connection) {
        // The row's own connection (storeTogether admits no other), in its transaction.
        DbConnection& rowDb = dynamic_cast<TModelConnectionsComponentsUniDac&>(connection).connection();
        // Told only once the row is committed (noteDuplicate).
        m_duplicate = OutsideCalls(rowDb, m_origin)
                          .recordDone(call, QStringLiteral("cobrança %1").arg(m_efi.Entity().NUMERO_COBRANCA()));
        if (!marked)
            return;
        connection.ExecSQL(BillingCompany::chargeStoredStatement(m_scope),
                           BillingCompany::chargeStoredParams(m_scope, company));
    };
}

void EfiBoletoRuns::noteDuplicate(const CompanyRow& company, bool marked)
{
    if (!m_duplicate)
        return;
    const QString text = company.razao + QStringLiteral(": ") + m_duplicate->text();
    m_duplicate.reset();
    if (marked)
        m_report.duplicates << text;
    else
        m_notices << text;
}

EfiBoletoRuns::Settled EfiBoletoRuns::settleEarlier(OutsideCalls& calls, const Claim& claim,
                                                    const CompanyRow& company, bool marked, bool clearsMark)
{
    Settled settled;
    const CallDuration duration = m_efi.Services()->chargeDuration();
    calls.settle(claim, CallKind::EfiCharge, {company.codigo, std::nullopt}, [&](const PendingCall& call) {
        settled.lookedUp = true;
        fillFromRow(company);
        m_efi.Entity().TIPOBOLETO(feeKindOf(call.reference));
        // EFI lists charges by the day they were made: the intent's day, a day either
        // side for clocks that differ.
        const QDate day = call.createdAt.date();
        m_duplicate.reset();
        try {
            if (!m_efi.Services()->storeFoundCharge(call.reference, day.addDays(-1), day.addDays(1), call.sent,
                                                    storedWith(call, company, marked && clearsMark)))
                return OutsideCalls::Verdict::NotSent;
        } catch (const ChargeDiffers& e) {
            // EFI has it, so nothing may be sent again; nor may it be stored as ours.
            throw CallBlocked(e.message() + QStringLiteral(" Confira a cobrança na EFI; nenhuma nova cobrança desta "
                                                           "empresa será feita enquanto isso."),
                              e.detail());
        }
        noteDuplicate(company, marked);
        settled.found = true;
        settled.dueDates << QDate::fromString(m_efi.Entity().VENCIMENTO(), Qt::ISODate);
        return OutsideCalls::Verdict::Recorded;
    }, duration);
    // What the lost answer would have been followed by.
    if (settled.found) {
        if (marked)
            m_efi.Services()->sendEmail();
        else
            m_efi.Services()->print()->print();
    }
    return settled;
}

QStringList EfiBoletoRuns::settleForOtherRun(OutsideCalls& calls, const Claim& claim, const CompanyRow& company,
                                             bool marked)
{
    m_notices.clear();
    m_report = MarkedReport();
    if (settleEarlier(calls, claim, company, marked, false).found)
        BillingCompany::writeOpenCount(m_db, m_scope, company.cnpj);
    return marked ? m_report.duplicates : m_notices;
}

void EfiBoletoRuns::settleBank(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked)
{
    if (!m_bank) {
        PendingCharges::requireNone(m_db, CallKind::BankRegistration, company.codigo);
        return;
    }
    BankBoletoRun bank(*m_bank, m_db, m_scope);
    bank.setOrigin(m_origin);
    (marked ? m_report.duplicates : m_notices) << bank.settleForOtherRun(calls, claim, company);
}

void EfiBoletoRuns::chargeOnce(OutsideCalls& calls, const Claim& claim, const CompanyRow& company, bool marked)
{
    TEFIBoleto& e = m_efi.Entity();
    const QString reference = newCustomId(company.codigo, e.TIPOBOLETO().isEmpty() ? licenca : e.TIPOBOLETO());
    const QString summary = QStringLiteral("R$ %1, vencimento %2, %3, %4")
                                .arg(BrFormat::money(e.TOTAL()), e.VENCIMENTO(), e.CPF(), e.Nome());
    // What its lookup will hold a charge found under the reference to.
    const SentFacts sent{e.TOTAL(), QDate::fromString(e.VENCIMENTO(), QStringLiteral("dd/MM/yyyy")), e.CPF()};
    std::optional<PendingCall> call;
    m_duplicate.reset();
    try {
        const CallItem item{company.codigo, std::nullopt};
        const CallDuration duration = m_efi.Services()->chargeDuration();
        m_efi.Services()->charge(
            reference,
            [&] { call = calls.recordIntent(claim, CallKind::EfiCharge, reference, item, summary, duration, sent); },
            [&](iModelConnectionsComponents& connection) { storedWith(*call, company, marked)(connection); });
    } catch (const ChargeRefused& e) {
        // EFI said no: nothing to settle later. Should that not be written, the call
        // stays pending and EFI's list settles it; the user reads EFI's refusal anyway.
        if (call)
            settleQuietly([&] { calls.recordRefused(*call, e.message()); });
        throw;
    } catch (const ChargeNotStored& e) {
        // The call stays pending, and every run settles a company's pending charges
        // through EFI's list before it sends anything for the company.
        throw ChargeNotStored(QStringLiteral("A cobrança EFI %1 de %2 foi criada na EFI, mas não foi gravada: %3 Ela "
                                             "será conferida na EFI na próxima geração de boletos EFI desta empresa e "
                                             "gravada se for como foi enviada; nenhuma nova cobrança EFI desta empresa "
                                             "será feita antes disso.")
                                  .arg(reference, company.razao, withStop(e.message())),
                              e.detail());
    } catch (const RequestNotSent& e) {
        // Provably never left (connection refused, name not resolved): nothing to
        // settle, the company is free again; the user reads the network failure.
        if (call)
            settleQuietly([&] { calls.recordNotSent(*call, e.message()); });
        throw;
    } catch (const HttpError& e) {
        if (!call)
            throw;  // never sent
        throw ChargeUnconfirmed(QStringLiteral("%1 A cobrança EFI %2 ficou sem confirmação; ela será conferida na EFI "
                                               "antes de qualquer nova cobrança desta empresa.")
                                    .arg(withStop(e.message()), reference),
                                e.detail());
    }
    noteDuplicate(company, marked);
}

int EfiBoletoRuns::runOpenCompany(const CompanyForm& edits, int quantity, const QString& feeKind,
                                  QString& vencimento)
{
    // What the record shows must be what is stored, and what is stored is billed.
    CompanyRow company = CompanyRecord::savedForBilling(m_db, m_scope, edits);
    const std::optional<Claim> claim = Claim::take(m_db, Claim::Target::Company, company.codigo);
    if (!claim)
        throw ClaimLost(QStringLiteral("Outro console está gerando boletos para esta empresa agora; tente de novo em "
                                       "instantes."));
    m_declined = false;
    m_notices.clear();
    OutsideCalls calls(m_db, m_origin);
    Settled settled = settleEarlier(calls, *claim, company, false, true);
    // A bank title found now is an open boleto the question below names.
    settleBank(calls, *claim, company, false);
    if (const auto now = BillingCompany::byCode(m_db, m_scope, company.codigo))
        company = *now;
    if (!confirmDueDates(company, vencimento, quantity, settled.dueDates)) {
        m_declined = true;
        return 0;
    }
    const QString typed = vencimento;
    TEFIBoleto& e = m_efi.Entity();
    int created = 0;
    const int total = std::max(quantity, 0);
    if (m_progress)
        m_progress(0, total);
    for (int i = 0; i < quantity; ++i) {
        // A charge of an earlier try of this run that EFI made: stored and opened by the
        // settling, it is this run's boleto of its due date.
        if (settled.dueDates.removeOne(QDate::fromString(vencimento, QStringLiteral("dd/MM/yyyy")))) {
            ++created;
            if (m_progress)
                m_progress(created, total);
            vencimento = CompanyRecord::incVencimento(vencimento);
            continue;
        }
        e.FK_EMPRESA(company.codigo).TOTAL(company.vlMensal).TIPOBOLETO(feeKind).VENCIMENTO(vencimento);
        fillPayer(company);
        chargeOnce(calls, *claim, company, false);
        ++created;
        m_efi.Services()->print()->print();
        if (m_progress)
            m_progress(created, total);
        // Each date from the previous one: a day cut at a short month stays cut.
        vencimento = CompanyRecord::incVencimento(vencimento);
    }
    vencimento = typed;
    BillingCompany::writeOpenCount(m_db, m_scope, company.cnpj);
    BillingCompany::clearMarks(m_db, m_scope);
    return created;
}

bool EfiBoletoRuns::confirmDueDates(const CompanyRow& company, QString due, int quantity,
                                    const QList<QDate>& found)
{
    QStringList open;
    for (int i = 0; i < quantity; ++i) {
        const QDate date = QDate::fromString(due, QStringLiteral("dd/MM/yyyy"));
        // A text that is no date fails in the charge body, as it always has.
        if (!date.isValid())
            break;
        if (!found.contains(date))
            if (const auto boleto = BillingCompany::openBoletoDueOn(m_db, m_scope, company.cnpj, date))
                open << boleto->text();
        due = CompanyRecord::incVencimento(due);
    }
    if (open.isEmpty())
        return true;
    return m_confirm && m_confirm(BillingCompany::openBoletoQuestion(company.razao, open));
}

void EfiBoletoRuns::fillFromRow(const CompanyRow& row)
{
    TEFIBoleto& e = m_efi.Entity();
    e.FK_EMPRESA(row.codigo).TOTAL(row.vlMensal).VENCIMENTO(BrFormat::date(row.vencimento));
    if (m_edition.markedRunSetsKind)
        e.TIPOBOLETO(licenca);
    fillPayer(row);
}

void EfiBoletoRuns::fillPayer(const CompanyRow& payer)
{
    m_efi.Entity()
        .Nome(payer.razao)
        .Logradouro(payer.endereco)
        .Numero(payer.numero)
        .Bairro(payer.bairro)
        .Municipio(payer.cidade)
        .UF(payer.uf)
        .Cep(payer.cep, m_efi.PostalCodes())
        .Email(payer.email)
        .Complemento(payer.complemento)
        .TELEFONE(payer.fone.trimmed())
        .CPF(payer.cnpj);
}

int EfiBoletoRuns::runMarked(const std::vector<CompanyRow>& rows)
{
    m_report = MarkedReport();
    OutsideCalls calls(m_db, m_origin);
    const int total = static_cast<int>(
        std::count_if(rows.begin(), rows.end(), [](const CompanyRow& r) { return r.selecao == QStringLiteral("S"); }));
    int done = 0;
    if (m_progress)
        m_progress(0, total);
    // Left marked at the end: another console bills them, or a charge is to be checked.
    QSet<int> kept;
    for (auto at = rows.begin(); at != rows.end(); ++at) {
        const CompanyRow& listed = *at;
        if (listed.selecao != QStringLiteral("S"))
            continue;
        try {
            billMarked(calls, listed, kept);
        } catch (const Error& e) {
            QStringList untried;
            for (auto next = at + 1; next != rows.end(); ++next)
                if (next->selecao == QStringLiteral("S"))
                    untried << next->razao;
            QString text = e.message() + QStringLiteral("\n\nA geração de boletos parou em %1").arg(listed.razao);
            if (!untried.isEmpty())
                text += QStringLiteral("; não foram tentadas, e continuam marcadas: ") + untried.join(QStringLiteral(", "));
            text += QStringLiteral(". Boletos gerados antes: %1.").arg(m_report.billed) + m_report.duplicatesText() +
                    m_report.notBilled();
            throw RunStopped(text, e.detail());
        }
        if (m_progress)
            m_progress(++done, total);
    }
    BillingCompany::clearMarksExcept(m_db, m_scope, kept);
    return m_report.billed;
}

void EfiBoletoRuns::billMarked(OutsideCalls& calls, const CompanyRow& listed, QSet<int>& kept)
{
    // A claim that went with a lost connection was taken by nobody else: the company is
    // tried once more from its claim on, on the connection opened anew; everything after
    // the claim reads the item again, so nothing of the first try is trusted.
    for (int tries = 0;; ++tries) {
        const std::optional<Claim> claim = Claim::take(m_db, Claim::Target::Company, listed.codigo);
        if (!claim) {
            m_report.skipped << listed.razao;
            kept.insert(listed.codigo);
            return;
        }
        // By its code, not its CNPJ (two companies of one reseller may share one), as
        // stored now: out of the scope it is left alone.
        const std::optional<CompanyRow> current = BillingCompany::byCode(m_db, m_scope, listed.codigo);
        if (!current)
            return;
        try {
            // A charge of an earlier run that EFI made but the console never stored is
            // this run's charge of the company.
            Settled settled = settleEarlier(calls, *claim, *current, true, true);
            if (settled.found) {
                ++m_report.billed;
                return;
            }
            // A bank title found now is named below as an open boleto of its due date.
            if (!calls.unsettled(CallKind::BankRegistration, {current->codigo, std::nullopt}).empty()) {
                settleBank(calls, *claim, *current, true);
                settled.lookedUp = true;
            }
            // Billed or unmarked meanwhile: left alone. Only a lookup at EFI or the bank
            // leaves time for that; otherwise the row read under the claim is still the
            // row stored.
            std::optional<CompanyRow> company = current;
            if (settled.lookedUp)
                company = BillingCompany::byCode(m_db, m_scope, listed.codigo, true);
            else if (current->selecao != QStringLiteral("S"))
                company.reset();
            if (!company)
                return;
            if (const auto open = BillingCompany::openBoletoDueOn(m_db, m_scope, company->cnpj, company->vencimento)) {
                m_report.alreadyOpen << company->razao + QStringLiteral(": ") + open->text();
                kept.insert(company->codigo);
                return;
            }
            fillFromRow(*company);
            chargeOnce(calls, *claim, *company, true);
        } catch (const CallBlocked& e) {
            m_report.blocked << current->razao + QStringLiteral(": ") + e.message();
            kept.insert(current->codigo);
            return;
        } catch (const CallSettledElsewhere&) {
            m_report.skipped << current->razao;
            kept.insert(current->codigo);
            return;
        } catch (const ClaimLost&) {
            if (claim->lostWithConnection()) {
                if (tries == 0)
                    continue;
                throw;  // lost again: the connection is not to be relied on, the run stops
            }
            m_report.skipped << current->razao;
            kept.insert(current->codigo);
            return;
        } catch (const ChargeUnconfirmed& e) {
            // Sent and unanswered: only this company waits for the check; the others
            // are billed as usual.
            m_report.unconfirmed << current->razao + QStringLiteral(": ") + e.message();
            kept.insert(current->codigo);
            return;
        } catch (const ChargeNotStored& e) {
            m_report.unconfirmed << current->razao + QStringLiteral(": ") + e.message();
            kept.insert(current->codigo);
            return;
        }
        ++m_report.billed;
        m_efi.Services()->sendEmail();
        return;
    }
}
