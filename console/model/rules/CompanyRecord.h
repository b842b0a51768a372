#pragma once
// The company record of the main window as plain values: loading a list row into it,
// saving it (an existing company through the company accessor, a new one as a new
// row of the master representative) and moving its due date on. Save failures raise
// Error whose text is "Erro:" followed by the cause.
#include "rules/BillingCompany.h"
#include "rules/CompanyList.h"
#include "dao/DaoInterfaces.h"
#include "entities/EmpresaOnline.h"
#include "entities/Pessoa.h"
#include "lookups/PostalCodeLookup.h"
#include "lookups/UtilsInterfaces.h"
#include "settings/InstallationSettings.h"

#include <QDate>
#include <QSqlRecord>
#include <QString>

struct CompanyForm {
    QString codigo;  // empty for a new company
    QString cnpj, razao, fantasia, endereco, numero, bairro, cidade, uf, cep, email, fone, responsavel, codibge;
    QString observacao;
    QString vlMensal, vlAnual, vlAdesao;  // "#,##0.00"
    QString vencimento, cadastro;         // dd/mm/yyyy
    int plano = -1;                       // 0 MENSAL, 1 SEMESTRAL, 2 ANUAL, -1 none
    bool ativo = false;
    bool operator==(const CompanyForm&) const = default;
};

namespace CompanyRecord {

// A row of the company list or of the cancelled list, as the edits show it ("Ativo"
// checked; the cancelled list's caller unchecks it).
CompanyForm fromRow(const QSqlRecord& row);
// The company as "Gravar" stored it, for the edits to show after a save: its code, the
// active flag, the due date a new company got, the amounts formatted. Unscoped: only
// the code save() has just returned is read.
CompanyForm stored(DbConnection& db, int codigo);
// What "Nova Empresa" leaves in the edits.
CompanyForm blank(const QDate& today);
// "Nova Empresa" of a build that can save the new company: blank(), or ValidationError
// when the build's reseller of new companies is not configured.
CompanyForm newCompany(const InstallationSettings& settings, const QDate& today);
// Saves the record and returns its code. A reseller other than the master changes only
// its own companies; a new company belongs to the reseller the build gives new
// companies (InstallationSettings::newCompanyResellerCnpj: the master representative,
// or the older build's own). A CNPJ that a company of another reseller holds is refused
// (boletos find their company by CNPJ); so is a CNPJ typed or changed that is no valid
// CNPJ (BrFormat::isCnpj), or under which boletos or charges exist that the saving user
// does not reach (ResellerScope::boletoCondition).
int save(const CompanyForm& form, iModelDAOEnity<TEmpresaOnline>& companies, DbConnection& db,
         const ResellerScope& scope, const QDate& today, const InstallationSettings& settings);
// The companies of the user's scope that already hold the record's CNPJ, as "RAZAO
// (código N)", when the record takes it (a new company, or a changed CNPJ): the same
// reseller may hold a CNPJ twice, but the user is asked first. Empty otherwise.
QStringList cnpjHolders(DbConnection& db, const ResellerScope& scope, const CompanyForm& form);
// The question "Gravar" asks before the record takes a CNPJ that holders already have.
QString cnpjSharedQuestion(const QString& cnpj, const QStringList& holders);

// The open company as stored, for the boleto runs, which bill what is stored: refused
// (ValidationError) for a record never saved or out of the scope, and while the edits
// hold billing data (CNPJ, payer, address, contact, monthly fee) that differ from the
// stored row, so nobody bills what the record shows but does not hold. The due-date
// edit is the run's first due date and may differ.
CompanyRow savedForBilling(DbConnection& db, const ResellerScope& scope, const CompanyForm& edits);
// The company the record's runs bill: the one the edits were loaded from (codigo; none
// for a new company), read again by its code in the scope, since another registration
// may hold the same CNPJ. ValidationError when there is none.
CompanyRow openForBilling(DbConnection& db, const ResellerScope& scope, std::optional<int> codigo);
// The list row the record navigator's first, prior, next or last button (0 to 3) moves
// to from `current` in a list of `rows`: never past either end.
int navigatedRow(int button, int current, int rows);
// A money edit left by the user (the older build's plain edits): an empty text is 0,
// any other is read as a number, also in the "#,##0.00" form the edit shows, and comes
// back in that form ("123,5" gives "123,50", "1234,56" "1.234,56"). Throws
// ConversionError for a text that is no number.
QString amountEditExit(const QString& text);
// The due date one calendar month on (31/01 gives the last day of February).
QString incVencimento(const QString& vencimento);

// The edits from a company looked up by its CNPJ, in the lookup menu's order: trade
// name, street, city, state, postal code, district, legal name, e-mail, phone, and
// the IBGE code for the second registry. A field the person refuses to give (an
// empty district: "Preencha o bairro") raises with the edits before it filled.
void applyPessoa(CompanyForm& form, const TPessoa& pessoa, bool withCodIbge);
// The postal-code lookup of the record: without "-" and "." a CEP of exactly eight
// characters fills street, district, city, state and IBGE code; anything else, or a
// CEP the service does not know, changes nothing. Raises what the lookup raises.
void buscaCep(CompanyForm& form, PostalCodeLookup& lookup);

enum class CnpjRegistry { ReceitaWS, BrasilAPI };
// The lookup menu: the registry's company for the CNPJ edit, applied to the edits;
// after ReceitaWS the postal-code lookup of the CEP it gave. What was filled before a
// failure stays filled.
void lookupCnpj(CompanyForm& form, iUtils& utils, PostalCodeLookup& postalCodes, CnpjRegistry registry);
// The older build's CNPJ button: the first registry at once, without the postal-code
// lookup and without the IBGE code.
void lookupCnpjFirstRegistry(CompanyForm& form, iUtils& utils);

} // namespace CompanyRecord
