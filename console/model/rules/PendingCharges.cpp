/*
 * Reads unsettled outside calls and turns them into notices or refusals. The company notice covers
 * EFI charges and bank registrations, and the list notice counts companies straight from
 * chamada_externa. The change guard takes the company claim and refuses while any kind of call is
 * unsettled, and the run guard refuses on one kind. The three functions that go through
 * OutsideCalls give it an empty CallOrigin, because they only read.
 */
#include "rules/PendingCharges.h"

#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QSqlQuery>
#include <QStringList>

namespace {

// chargeKinds feed the company notice, while allKinds, which adds both NFS-e kinds, guards a CNPJ
// change or a deletion.
constexpr CallKind chargeKinds[] = {CallKind::EfiCharge, CallKind::BankRegistration};
constexpr CallKind allKinds[] = {CallKind::EfiCharge, CallKind::BankRegistration, CallKind::NfseIssue,
                                 CallKind::NfseCancellation};
// A label, not a report: past this many names the list says how many more.
constexpr int namesShown = 5;

} // namespace

namespace PendingCharges {

QString companyNotice(DbConnection& db, qint64 codigo)
{
    // Reading needs no origin: it is only stamped on the calls this console records.
    OutsideCalls calls(db, CallOrigin{});
    QStringList lines;
    // Lines come in chargeKinds order, EFI charges first, then bank registrations.
    for (CallKind kind : chargeKinds)
        for (const PendingCall& call : calls.unsettled(kind, {codigo, std::nullopt}))
            lines << QStringLiteral("Chamada sem resposta: %1 (%2), de %3, no console %4 (usuário %5). Antes de "
                                    "qualquer nova cobrança desta empresa, ela será conferida com o serviço.")
                         .arg(describeCall(call.kind, call.reference), call.summary,
                              BrFormat::dateTime(call.createdAt), call.console, call.user);
    return lines.join(u'\n');
}

QString listNotice(DbConnection& db, const ResellerScope& scope)
{
    // Driven from the few pending calls, not from every company of the list: the list
    // is refreshed on every mark and save.
    QString sql = QStringLiteral(
        "SELECT COALESCE(NULLIF(TRIM(e.fantasia), ''), e.razao) FROM chamada_externa c"
        " JOIN empresa e ON e.codigo = c.fk_empresa"
        " WHERE c.tipo IN (:efi, :banco) AND c.estado = 'PENDENTE'");
    SqlParams params = {{QStringLiteral(":efi"), callKindCode(CallKind::EfiCharge)},
                        {QStringLiteral(":banco"), callKindCode(CallKind::BankRegistration)}};
    scope.restrict(sql, params, QStringLiteral("e.cnpj_representante"));
    // Grouping by company gives one row per company however many calls are pending; ORDER BY 1
    // sorts on the shown name, with the code breaking ties.
    sql += QStringLiteral(" GROUP BY e.codigo, e.fantasia, e.razao ORDER BY 1, e.codigo");
    QSqlQuery query = db.select(sql, params);
    QStringList names;
    int companies = 0;
    // Every row is counted but only the first five names are kept: 8 companies give five names
    // followed by "e mais 3".
    while (query.next()) {
        if (++companies <= namesShown)
            names << query.value(0).toString().trimmed();
    }
    // No pending call in the scope gives an empty string, not a sentence with zero companies.
    if (companies == 0)
        return {};
    QString text = QStringLiteral("%1 empresa(s) com cobrança pendente de conferência: %2")
                       .arg(companies)
                       .arg(names.join(QStringLiteral(", ")));
    if (companies > namesShown)
        text += QStringLiteral(" e mais %1").arg(companies - namesShown);
    return text + u'.';
}

Claim holdForChange(DbConnection& db, qint64 codigo, const QString& refused)
{
    // The claim is taken before the calls are read, so no new call of the company can be recorded
    // between the check and the change.
    std::optional<Claim> claim = Claim::take(db, Claim::Target::Company, codigo);
    if (!claim)
        throw ValidationError(refused + QStringLiteral(": outro console está gerando um boleto ou uma nota fiscal "
                                                       "desta empresa neste momento. Tente de novo em instantes."));
    // Under the claim no new call of the company can start; one already recorded would
    // be looked up by what it was sent with.
    OutsideCalls calls(db, CallOrigin{});
    // The first unsettled call found throws, so only one is named; kinds are tried in allKinds
    // order.
    for (CallKind kind : allKinds)
        for (const PendingCall& call : calls.unsettled(kind, {codigo, std::nullopt}))
            throw ValidationError(
                refused + QStringLiteral(": %1 (%2), de %3, ainda não teve resposta do serviço. Essa chamada é "
                                         "conferida com o serviço antes da próxima cobrança ou nota fiscal desta "
                                         "empresa; tente de novo depois disso.")
                              .arg(describeCall(call.kind, call.reference), call.summary,
                                   BrFormat::dateTime(call.createdAt)));
    // The claim is moved out to the caller, to be held until the change is stored.
    return std::move(*claim);
}

void requireNone(DbConnection& db, CallKind kind, qint64 codigo)
{
    OutsideCalls calls(db, CallOrigin{});
    for (const PendingCall& call : calls.unsettled(kind, {codigo, std::nullopt})) {
        QString named = describeCall(call.kind, call.reference);
        // The description opens the message, so its first letter is made upper case.
        named[0] = named[0].toUpper();
        // Only the first unsettled call is reported; the second argument carries its id.
        throw CallBlocked(QStringLiteral("%1 (%2), de %3, ainda está sem resposta, e esta geração de boletos não tem "
                                         "acesso ao serviço para conferir essa chamada: nenhum boleto desta empresa "
                                         "será gerado antes que ela seja conferida.")
                              .arg(named, call.summary, BrFormat::dateTime(call.createdAt)),
                          QStringLiteral("call %1 pending, its service not given").arg(call.id));
    }
}

} // namespace PendingCharges
