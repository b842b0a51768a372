#pragma once
// What the boleto runs and the open-boleto actions read of a company and write back
// to it: the company list's row as plain values, the count of open boletos and the
// selection marks. Every statement carries the reseller scope.
#include "rules/CompanyList.h"
#include "core/Money.h"

#include <QDate>
#include <QSet>
#include <QSqlRecord>
#include <QString>
#include <QVariantList>

#include <optional>

struct CompanyRow {
    int codigo = 0;
    QString cnpj, razao, fantasia, endereco, numero, complemento, bairro, cidade, uf, cep, codibge, email, fone;
    QString selecao;
    Money vlMensal;   // null counts 0
    QDate vencimento; // the next due date; invalid when the column is empty

    // A row of `SELECT * FROM empresa` (the company list). Throws ConversionError for
    // an amount that is no decimal.
    static CompanyRow fromRecord(const QSqlRecord& row);
};

// An unpaid boleto of a company: an EFI charge or a bank boleto.
struct OpenBoleto {
    bool efi = false;
    QString numero;  // the EFI charge number, or the bank boleto's document number
    Money valor;
    QDate vencimento;
    // As the user reads it: "o boleto EFI 5001 (R$ 99,90, vencimento 17/12/2026)".
    QString text() const;
};

namespace BillingCompany {

// The company of that CNPJ as the reseller may reach it; ValidationError when none.
CompanyRow byCnpj(DbConnection& db, const ResellerScope& scope, const QString& cnpj);

// empresa.boletosabertos of the company := the number of rows its open-boleto list
// has (unpaid bank boletos and EFI charges of an active company), in one statement so
// the count is never taken from a list loaded before another console's change.
void writeOpenCount(DbConnection& db, const ResellerScope& scope, const QString& cnpj);

// The company of that code as stored now, within the scope; with onlyMarked, only
// while its mark is exactly "S". nullopt otherwise.
std::optional<CompanyRow> byCode(DbConnection& db, const ResellerScope& scope, int codigo, bool onlyMarked = false);

// An unpaid boleto (EFI charge or bank boleto) of the company's CNPJ due on that date,
// among the boletos the scope reaches; the lowest EFI charge first. Every boleto run
// asks this before it bills a company for a due date: a second boleto for one date is
// a double charge.
std::optional<OpenBoleto> openBoletoDueOn(DbConnection& db, const ResellerScope& scope, const QString& cnpj,
                                          const QDate& due);

// What an open-company run asks before billing due dates that already have open
// boletos (each as OpenBoleto::text names it).
QString openBoletoQuestion(const QString& razao, const QStringList& open);

// Whether the company's mark is exactly "S" now (a lower-case s is no mark).
bool isMarked(DbConnection& db, const ResellerScope& scope, int codigo);
// The codes of the reseller's companies marked exactly "S" now.
QSet<int> markedCompanies(DbConnection& db, const ResellerScope& scope);
// What goes with a batch's stored charge row, positional parameters in this order:
// codigo, cnpj (and the reseller for a non-master scope). Clears that company's
// mark and writes its count of open boletos, in one statement.
QString chargeStoredStatement(const ResellerScope& scope);
// Its parameters for company, in their order.
QVariantList chargeStoredParams(const ResellerScope& scope, const CompanyRow& company);
// The mark of one company, or of every company in the scope, back to "N".
void clearMark(DbConnection& db, const ResellerScope& scope, int codigo);
void clearMarks(DbConnection& db, const ResellerScope& scope);
// Every mark in the scope back to "N" but those of the companies kept.
void clearMarksExcept(DbConnection& db, const ResellerScope& scope, const QSet<int>& kept);

} // namespace BillingCompany
