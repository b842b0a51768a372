/*
 * Carries out the actions on one open-boleto row. Each action first checks, with a COUNT narrowed
 * by the reseller scope, that the row's code and CNPJ still exist. The changing actions then take
 * the company claim and check again, now requiring the boleto to be unpaid. EFI rows go through
 * the controller's EFI boleto services and the efiboleto table, and bank rows go through the
 * monthly-fee service and boletobb. After a remove or a settle, reopen reloads the list of the
 * row's CNPJ and writes its open count, once the claim has been released.
 */
#include "rules/OpenBoletos.h"

#include "core/BrFormat.h"
#include "core/Errors.h"
#include "dao/DaoInterfaces.h"

#include <QVariant>

namespace {

QString text(const QSqlRecord& row, const char* field)
{
    // NULL columns, such as the NULL AS placeholders of the search, become empty strings instead
    // of a converted null.
    const QVariant value = row.value(QLatin1String(field));
    return value.isNull() ? QString() : value.toString();
}

// The company joined as emp must be the reseller's, and the boleto (its company CNPJ
// in fkCnpjColumn) must be in its reach: a CNPJ shared with someone else's company is not.
void addScope(QString& sql, SqlParams& params, const ResellerScope& scope, const QString& fkCnpjColumn)
{
    // Called after the WHERE clause is written and before any ORDER BY, as searchStatement does.
    scope.restrict(sql, params, QStringLiteral("emp.cnpj_representante"));
    scope.restrictBoletos(sql, params, fkCnpjColumn);
}

} // namespace

OpenBoletoRow OpenBoletoRow::fromRecord(const QSqlRecord& row)
{
    OpenBoletoRow r;
    r.banco = text(row, "banco");
    r.codigo = row.value(QStringLiteral("codigo")).toInt();
    r.numeroDocumento = text(row, "numerodocumento");
    r.nossoNumero = text(row, "nossonumero");
    r.dataProcessamento = row.value(QStringLiteral("dataprocessamento")).toDateTime();
    r.dataDocumento = row.value(QStringLiteral("datadocumento")).toDateTime();
    r.vencimento = row.value(QStringLiteral("vencimento")).toDate();
    const QString amount = text(row, "valordocumento");
    // An empty or NULL amount stays a default Money instead of being parsed.
    r.valorDocumento = amount.isEmpty() ? Money() : Money::fromWire(amount);
    r.especieDoc = text(row, "especiedoc");
    r.especieMod = text(row, "especiemod");
    r.carteira = text(row, "carteira");
    r.qrCodeEmv = text(row, "qrcode_emv");
    r.pdf = text(row, "pdf");
    r.fkCnpj = text(row, "fk_cnpj");
    r.tipoBoleto = text(row, "tipoboleto");
    return r;
}

OpenBoletos::OpenBoletos(iController& controller, DbConnection& db, ResellerScope scope)
    : m_controller(controller), m_db(db), m_scope(std::move(scope))
{
}

int OpenBoletos::chargeNumber(const QString& input)
{
    bool isNumber = false;
    // Surrounding spaces are dropped first; an empty, non-numeric or out-of-int-range text leaves
    // isNumber false.
    const int value = input.trimmed().toInt(&isNumber);
    if (!isNumber)
        throw ConversionError(QStringLiteral("'%1' não é um valor inteiro válido").arg(input));
    return value;
}

Statement OpenBoletos::searchStatement(int numeroCobranca, const ResellerScope& scope)
{
    Statement s;
    // EFI columns are aliased to the open-boleto list's names and the bank-only ones are selected
    // as NULL, so fromRecord reads rows from both lists the same way.
    s.sql = QStringLiteral(
        "SELECT DISTINCT emp.fantasia, emp.razao, efi.codigo, efi.numero_cobranca AS numerodocumento, "
        "NULL AS nossonumero, efi.dataprocessamento, NULL AS datadocumento, efi.vencimento, "
        "efi.total AS valordocumento, NULL AS especiedoc, NULL AS especiemod, efi.qrcode AS qrcode_emv, "
        "NULL AS carteira, efi.valorpago, efi.fk_cnpj, efi.banco, efi.pdf, efi.tipoboleto "
        "FROM efiboleto efi JOIN empresa emp ON emp.cnpj = efi.fk_cnpj WHERE efi.numero_cobranca = :numero");
    s.params = {{QStringLiteral(":numero"), numeroCobranca}};
    addScope(s.sql, s.params, scope, QStringLiteral("efi.fk_cnpj"));
    s.sql += QStringLiteral(" ORDER BY efi.codigo");
    return s;
}

QDate OpenBoletos::nextDueDate(const QDate& vencimento)
{
    // From the 28th of February on, the date is pinned to February's last day plus 30 days:
    // 2023-02-28 gives 2023-03-30, and both 2024-02-28 and 2024-02-29 give 2024-03-30.
    if (vencimento.month() == 2 && vencimento.day() >= 28)
        return QDate(vencimento.year(), 2, vencimento.daysInMonth()).addDays(30);
    return BrFormat::addMonthsClamped(vencimento, 1);
}

void OpenBoletos::requireOwned(const OpenBoletoRow& row, bool mustBeOpen)
{
    // The table is chosen by the row's kind, and both the code and the CNPJ must match, so a code
    // under another company does not count.
    QString sql = row.isEfi()
                      ? QStringLiteral("SELECT COUNT(*) FROM efiboleto b JOIN empresa emp ON emp.cnpj = b.fk_cnpj "
                                       "WHERE b.codigo = :codigo AND b.fk_cnpj = :cnpj")
                      : QStringLiteral("SELECT COUNT(*) FROM boletobb b JOIN empresa emp ON emp.cnpj = b.fk_cnpj "
                                       "WHERE b.codigo = :codigo AND b.fk_cnpj = :cnpj");
    // With mustBeOpen only an unpaid row (valorpago = 0) counts.
    if (mustBeOpen)
        sql += QStringLiteral(" AND b.valorpago = 0");
    SqlParams params = {{QStringLiteral(":codigo"), row.codigo}, {QStringLiteral(":cnpj"), row.fkCnpj}};
    addScope(sql, params, m_scope, QStringLiteral("b.fk_cnpj"));
    // A code of 0 never queries the database and always ends in an error.
    if (row.codigo != 0 && m_db.scalar(sql, params).toInt() > 0)
        return;
    // With mustBeOpen, a row that is deleted and a row that is paid both give a count of 0, and
    // both are reported as notOpen, whose text covers either case.
    if (mustBeOpen && row.codigo != 0)
        throw ValidationError(notOpen);
    throw ValidationError(notFound);
}

Claim OpenBoletos::claimRow(const OpenBoletoRow& row)
{
    // Every console acting on a boleto takes the same claim, the company of the row's
    // CNPJ with the lowest code, which also keeps a boleto run of it out meanwhile.
    const CompanyRow company = BillingCompany::byCnpj(m_db, m_scope, row.fkCnpj);
    // An empty optional means another console holds the company's claim, and it is reported as
    // ClaimLost.
    std::optional<Claim> claim = Claim::take(m_db, Claim::Target::Company, company.codigo);
    if (!claim)
        throw ClaimLost(QStringLiteral("Outro console está alterando os boletos desta empresa agora; tente de novo em "
                                       "instantes."));
    // The claim is moved out to the caller, whose block then decides how long it is held.
    return std::move(*claim);
}

void OpenBoletos::reopen(const QString& cnpj)
{
    // The same company's list as before, when it was this CNPJ's.
    TMensalidadeSistema& listed = m_controller.MensalidadeSistema()->This();
    // ID_EMPRESA is kept only when the listed CNPJ is the same one; switching to another CNPJ
    // resets it to 0.
    const int company = listed.ID_CNPJ() == cnpj ? listed.ID_EMPRESA() : 0;
    listed.ID_CNPJ(cnpj).ID_EMPRESA(company);
    m_controller.MensalidadeSistema()->GetBoletoAberto();
    BillingCompany::writeOpenCount(m_db, m_scope, cnpj);
}

void OpenBoletos::view(const OpenBoletoRow& row)
{
    const CompanyRow company = BillingCompany::byCnpj(m_db, m_scope, row.fkCnpj);
    requireOwned(row);
    // EFI rows pass the charge number and the PDF link to the EFI print service; the bank path
    // below rebuilds the boleto from the row and its company.
    if (row.isEfi()) {
        const ControllerEFIBoletoPtr efi = m_controller.BoletoEFI();
        // chargeNumber throws ConversionError for a non-integer document number before anything is
        // printed.
        efi->Entity().NUMERO_COBRANCA(chargeNumber(row.numeroDocumento)).PDF(row.pdf);
        efi->Entity().Email(company.email);
        efi->Services()->print()->print();
        return;
    }
    const MensalidadeSistemaPtr service = m_controller.MensalidadeSistema();
    // The company shown in the list is remembered before the service entity is overwritten, and it
    // is restored after printing so the reloaded list stays on that company.
    const int listedCompany = service->This().ID_CNPJ() == company.cnpj ? service->This().ID_EMPRESA() : 0;
    // A reprint prints its own title only, and a title left behind must never be
    // taken for a new one by the next run.
    service->ZerarListaBoletos();
    service->ConfiguraBoleto();
    service->This()
        .NUMERODOCUMENTO(row.numeroDocumento)
        .DATAPROCESSAMENTO(row.dataProcessamento.date())
        .DATADOCUMENTO(row.dataDocumento.date())
        .VENCIMENTO(row.vencimento)
        .VALORDOCUMENTO(row.valorDocumento)
        .ESPECIEDOC(row.especieDoc)
        .ESPECIEMOD(row.especieMod)
        .CARTEIRA(row.carteira)
        .QRCODEENV(row.qrCodeEmv)
        .ID_CNPJ(company.cnpj)
        .RAZAO(company.razao)
        .ENDERECO(company.endereco)
        .NUMERO(company.numero)
        .BAIRRO(company.bairro)
        .CIDADE(company.cidade)
        .UF(company.uf)
        .CEP(company.cep);
    // On a failed print the title list is emptied before rethrowing; the listed company is not
    // restored on that path.
    try {
        service->PreencheBoleto().ImprimeBoleto();
    } catch (...) {
        service->ZerarListaBoletos();
        throw;
    }
    service->This().ID_EMPRESA(listedCompany);
    // The list is reloaded and then emptied again, so no title from this reprint stays behind.
    service->GetBoletoAberto().ZerarListaBoletos();
}

QString OpenBoletos::remove(const OpenBoletoRow& row)
{
    // A first check outside the claim reports a row that is already gone as notFound without
    // contending for the claim.
    requireOwned(row);
    QString message;
    {
        // The claim lives only to the end of this block, so reopen runs after it has been
        // released.
        const Claim claim = claimRow(row);
        // Under the claim: a boleto another console deleted, cancelled or settled since
        // the list was loaded is left alone, and EFI is not asked to cancel it.
        requireOwned(row, true);
        if (!row.isEfi()) {
            // The bank delete goes through the monthly-fee service, with the row's code and CNPJ
            // set on its entity; the returned message stays empty.
            m_controller.MensalidadeSistema()->This().CODIGO(row.codigo).ID_CNPJ(row.fkCnpj);
            m_controller.MensalidadeSistema()->Delete();
        } else {
            const ControllerEFIBoletoPtr efi = m_controller.BoletoEFI();
            efi->Entity().CODIGO(row.codigo).NUMERO_COBRANCA(chargeNumber(row.numeroDocumento));
            efi->Services()->cancel();
            // The row is deleted only after cancel() returns, and the valorpago = 0 condition
            // still applies in the DELETE itself.
            m_db.exec(QStringLiteral("DELETE FROM efiboleto WHERE codigo = :codigo AND fk_cnpj = :cnpj AND valorpago = 0"),
                      {{QStringLiteral(":codigo"), row.codigo}, {QStringLiteral(":cnpj"), row.fkCnpj}});
            message = QStringLiteral("Cobrança cancelada com sucesso!");
        }
    }
    reopen(row.fkCnpj);
    return message;
}

void OpenBoletos::settle(const OpenBoletoRow& row, const QDate& today, int companyCodigo)
{
    // Bank boletos are refused before any query runs.
    if (!row.isEfi())
        throw ValidationError(QStringLiteral("Somente boletos EFI podem ser liquidados por aqui."));
    // Parsed first, so a non-numeric charge id fails before any database work.
    const int numero = chargeNumber(row.numeroDocumento);
    requireOwned(row);
    // The open company, which may share its CNPJ with another registration of it: the
    // payment names it and only its due date moves, from its own date.
    const std::optional<CompanyRow> company = BillingCompany::byCode(m_db, m_scope, companyCodigo);
    // Comparing CNPJs rejects an open company that has another CNPJ, while a different
    // registration under the same CNPJ is accepted and is the one whose due date moves.
    if (!company || company->cnpj != row.fkCnpj)
        throw ValidationError(QStringLiteral("O boleto selecionado não é da empresa aberta; abra a empresa do boleto "
                                             "para liquidá-lo."));
    {
        const Claim claim = claimRow(row);
        // Declared after the claim, so it ends before the claim does; the update, the payment
        // record and the due-date change are committed together.
        Transaction transaction(m_db);
        requireOwned(row);
        // valorpago = 0 in the WHERE makes this update the final open check: a charge paid
        // meanwhile gives 0 affected rows.
        const qint64 paid = m_db.exec(
            QStringLiteral("UPDATE efiboleto SET status = 'paid', vencimento = :vencimento, total = :total, "
                           "valorpago = :total WHERE codigo = :codigo AND numero_cobranca = :numero AND "
                           "fk_cnpj = :cnpj AND valorpago = 0"),
            {{QStringLiteral(":vencimento"), slashDateParam(row.vencimento)},
             {QStringLiteral(":total"), row.valorDocumento.wire()},
             {QStringLiteral(":codigo"), row.codigo},
             {QStringLiteral(":numero"), numero},
             {QStringLiteral(":cnpj"), row.fkCnpj}});
        // Thrown before commit() is reached, so the payment record and the due-date change never
        // run.
        if (paid == 0)
            throw ValidationError(notOpen);

        m_db.exec(QStringLiteral("INSERT INTO ControleVendas (cnpjcliente, razao, datasituacao, formapagamento, "
                                 "numeroboleto, valormes) VALUES (:cnpj, :razao, :data, 'BOLETO EFI', :numero, :valor)"),
                  {{QStringLiteral(":cnpj"), row.fkCnpj},
                   {QStringLiteral(":razao"), company->razao},
                   {QStringLiteral(":data"), slashDateParam(today)},
                   {QStringLiteral(":numero"), row.numeroDocumento},
                   {QStringLiteral(":valor"), row.valorDocumento.wire()}});
        // A company without a valid due date keeps it empty; only the charge and the payment
        // record are written.
        if (company->vencimento.isValid()) {
            QString sql = QStringLiteral("UPDATE empresa emp SET emp.vencimento = :vencimento WHERE emp.codigo = :codigo");
            // The new date comes from the company's own due date, not the boleto's: a company due
            // 2024-02-29 moves to 2024-03-30.
            SqlParams params = {{QStringLiteral(":vencimento"), slashDateParam(nextDueDate(company->vencimento))},
                                {QStringLiteral(":codigo"), company->codigo}};
            m_scope.restrict(sql, params, QStringLiteral("emp.cnpj_representante"));
            m_db.exec(sql, params);
        }
        transaction.commit();
    }
    reopen(row.fkCnpj);
}
