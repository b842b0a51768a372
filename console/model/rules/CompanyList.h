#pragma once
// The rules of the main window's company list: its statement from the filters and the
// reseller scope, the cancelled list, the selection marks, the fee sum, the deletion
// and the start-up statements on `empresa`. Every value reaches SQL as a bound
// parameter; the search text is matched literally, never as a pattern of its own.
#include "connection/DbConnection.h"
#include "core/ConsoleEdition.h"
#include "core/Money.h"
#include "core/ResellerScope.h"

#include "connection/RowSet.h"
#include <QString>
#include <QStringList>

#include <optional>

// The controls of the top panel and the filter pane, as plain values.
struct CompanyFilter {
    enum class DateKind { Cadastro = 0, Vencimento = 1 };
    enum class Boletos { Todos = 0, Abertos = 1, SemBoletos = 2 };
    enum class Plano { Mensal = 0, Semestral = 1, Anual = 2, Todos = 3 };

    QString search;               // MaskEdit3
    QString resellerFilter;       // edtCNPJRepresentante, digits
    bool mayFilterReseller = true; // false when the level hides the reseller filter
    QString estado = QStringLiteral("TODOS");
    DateKind dateKind = DateKind::Vencimento;
    QString inicio;               // dd/mm/yyyy, or an unfilled edit
    QString fim;
    Boletos boletos = Boletos::Todos;
    Plano plano = Plano::Todos;
};

struct Statement {
    QString sql;
    SqlParams params;
};

namespace CompanyList {

// "TODOS" followed by the 27 states as the state list shows them.
const QStringList& estados();

// Throws ConversionError when a filled date edit holds no valid date. The build's list
// scope decides whose companies are listed (ConsoleEdition::ListScope); the older
// build reads neither the reseller filter nor the state.
Statement listStatement(const CompanyFilter& filter, const ResellerScope& scope,
                        const ConsoleEdition& edition = ConsoleEdition::current());
Statement cancelledStatement(const ResellerScope& scope);

// Sum of `vlmensal` over every row of the model (null counts 0).
Money sumMensal(const RowSet& model);

// The header box once the list is read again: unticked when no listed company is
// marked, ticked when every one is, otherwise (nullopt) as the user left it. So a run
// that cleared the marks leaves a box whose next click marks.
std::optional<bool> headerBoxState(const RowSet& model);
// The row of the company with this code, -1 when the list does not show it (or for 0,
// a company never saved).
int rowOfCompany(const RowSet& model, int codigo);
// The CNPJs of the rows from `from` to the last: what the header box marks.
QStringList cnpjsFrom(const RowSet& model, int from);
// A date filter edit's text that is filled but no date ("31/02/2026"): the search would
// fail on it. An unfilled edit (blanks, "/" and "_" only) is none.
bool isImpossibleDate(const QString& text);

// Marks are changed only on companies in the scope.
// The cell click: "S" becomes "N", "N" becomes "S", anything else is left alone.
void toggleMark(DbConnection& db, const ResellerScope& scope, int codigo, const QString& mark);
// The header box: every company with one of the given CNPJs, in one statement.
void setMarks(DbConnection& db, const ResellerScope& scope, const QStringList& cnpjs, bool checked);
// The end of a batch run and the closing of the main window: every company in the
// scope (the master: all), never the marks another reseller's console works with.
void clearMarks(DbConnection& db, const ResellerScope& scope);

// Throws Error "Não foi possivel excluir empresa, tente novamente!\nErro:<database text>",
// and ValidationError while the company has open boletos or charges (unpaid, under its
// CNPJ) or any NFS-e note that went to the city (not a draft), while another console
// holds its claim, or while a call for it is unsettled (PendingCharges::holdForChange).
void deleteCompany(DbConnection& db, const ResellerScope& scope, int codigo);

// Start-up: companies with no active flag become active.
void updateAtivos(DbConnection& db);
// The boleto counter as text; empty when the table has no row.
QString boletoCounter(DbConnection& db);

} // namespace CompanyList
