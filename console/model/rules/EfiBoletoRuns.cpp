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
    // The payer as the edits show it, also when changed without saving; code, amount,
    // number, complement and the CNPJ of the count from the list row.
    CompanyRow payer = row;
    payer.razao = edits.razao;
    payer.endereco = edits.endereco;
    payer.bairro = edits.bairro;
    payer.cidade = edits.cidade;
    payer.uf = edits.uf;
    payer.cep = edits.cep;
    payer.email = edits.email;
    payer.fone = edits.fone;
    payer.cnpj = edits.cnpj;
    TEFIBoleto& e = m_efi.Entity();
    int created = 0;
    for (int i = 0; i < quantity; ++i) {
        e.FK_EMPRESA(row.codigo).TOTAL(row.vlMensal).TIPOBOLETO(feeKind).VENCIMENTO(vencimento);
        fillPayer(payer);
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
