#include "rules/EfiBoletoRuns.h"

#include "connection/ConnectionInterfaces.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QSet>

EfiBoletoRuns::EfiBoletoRuns(iControllerEFIBoleto& efi, DbConnection& db, ResellerScope scope,
                             const ConsoleEdition& edition)
    : m_efi(efi), m_db(db), m_scope(std::move(scope)), m_edition(edition)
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

int EfiBoletoRuns::runOpenCompany(const CompanyRow& row, const CompanyForm& edits, int quantity,
                                  const QString& feeKind, QString& vencimento)
{
    const QString typed = vencimento;
    TEFIBoleto& e = m_efi.Entity();
    int created = 0;
    for (int i = 0; i < quantity; ++i) {
        // The payer as the edits show it, also when changed without saving; code,
        // amount, number, complement and CNPJ of the count from the list row.
        e.FK_EMPRESA(row.codigo).TOTAL(row.vlMensal).TIPOBOLETO(feeKind).VENCIMENTO(vencimento);
        e.Nome(edits.razao)
            .Logradouro(edits.endereco)
            .Numero(row.numero)
            .Bairro(edits.bairro)
            .Municipio(edits.cidade)
            .UF(edits.uf)
            .Cep(edits.cep, m_efi.PostalCodes())
            .Email(edits.email)
            .Complemento(row.complemento)
            .TELEFONE(edits.fone.trimmed())
            .CPF(edits.cnpj);
        m_efi.Services()->charge();
        ++created;
        m_efi.Services()->print()->print();
        // Each date from the previous one: a day cut at a short month stays cut.
        vencimento = CompanyRecord::incVencimento(vencimento);
    }
    vencimento = typed;
    BillingCompany::writeOpenCount(m_db, m_scope, row.cnpj);
    BillingCompany::clearMarks(m_db, m_scope);
    return created;
}

void EfiBoletoRuns::fillFromRow(const CompanyRow& row)
{
    TEFIBoleto& e = m_efi.Entity();
    e.FK_EMPRESA(row.codigo).TOTAL(row.vlMensal).VENCIMENTO(BrFormat::date(row.vencimento));
    if (m_edition.markedRunSetsKind)
        e.TIPOBOLETO(licenca);
    e.Nome(row.razao)
        .Logradouro(row.endereco)
        .Numero(row.numero)
        .Bairro(row.bairro)
        .Municipio(row.cidade)
        .UF(row.uf)
        .Cep(row.cep, m_efi.PostalCodes())
        .Email(row.email)
        .Complemento(row.complemento)
        .TELEFONE(row.fone.trimmed())
        .CPF(row.cnpj);
}

int EfiBoletoRuns::runMarked(const std::vector<CompanyRow>& rows)
{
    // The marks as they are now, read once: the list may be older than them, and a
    // company billed by a run that stopped halfway is unmarked and not billed again.
    const QSet<int> marked = BillingCompany::markedCompanies(m_db, m_scope);
    int billed = 0;
    for (const CompanyRow& row : rows) {
        if (row.selecao != QStringLiteral("S") || !marked.contains(row.codigo))
            continue;
        fillFromRow(row);
        const ResellerScope scope = m_scope;
        const CompanyRow& company = row;
        // The mark and the count of open boletos change with the stored charge row.
        m_efi.Services()->charge([&scope, &company](iModelConnectionsComponents& connection) {
            QString sql = BillingCompany::chargeStoredStatement(scope);
            QVariantList params = {company.codigo, company.cnpj};
            if (scope.bindsReseller())
                params << scope.resellerCnpj();
            connection.ExecSQL(sql, params);
        });
        ++billed;
        m_efi.Services()->sendEmail();
    }
    BillingCompany::clearMarks(m_db, m_scope);
    return billed;
}
