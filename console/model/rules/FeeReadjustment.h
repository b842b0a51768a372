#pragma once
// The rules of the annual fee readjustment: the companies whose registration
// anniversary falls inside a date window, the coupling of the percentage and the new
// value, and the readjustment with its log rows, all inside the reseller scope.
//
// Rounding: a new monthly fee is the old fee raised by the percentage and rounded to
// the nearest cent (halves away from zero); the annual fee is twelve times that rounded
// monthly fee. Percentages are exact decimals of up to six places.
#include "rules/CompanyList.h"
#include "connection/DbConnection.h"
#include "core/Money.h"

#include <QDate>
#include <QString>

#include <cstdint>
#include <optional>
#include <ostream>
#include <vector>

// A percentage held exactly in millionths of a percent (5,26 % is 5 260 000).
class Percent {
public:
    static constexpr std::int64_t scale = 1'000'000;
    constexpr Percent() = default;
    static constexpr Percent fromMillionths(std::int64_t millionths) { return Percent(millionths); }
    constexpr std::int64_t millionths() const { return m_millionths; }
    // fee + fee × percent / 100, rounded to the cent.
    Money applyTo(Money fee) const { return fee.scaled(100 * scale + m_millionths, 100 * scale); }
    constexpr auto operator<=>(const Percent&) const = default;

private:
    constexpr explicit Percent(std::int64_t millionths) : m_millionths(millionths) {}
    std::int64_t m_millionths = 0;
};

struct ReadjustmentSearch {
    QDate inicio;  // DATA_INI
    QDate fim;     // DATA_FIM
    bool somenteUmAno = false;
};

// One company of the search; `selected` is the row's mark (SELEC_VIRTUAL).
struct ReadjustmentRow {
    bool selected = false;
    int codigo = 0;
    QString razao;
    QString cnpj;
    std::optional<Money> vlmensal;
    std::optional<Money> vlanual;
    QDate data;
    QDate vencimento;
    bool operator==(const ReadjustmentRow&) const = default;
};

void PrintTo(const ReadjustmentRow& row, std::ostream* os);

namespace FeeReadjustment {

// Active companies of the scope whose registration day and month lie in the window,
// registered in an earlier year than the window's (with somenteUmAno: exactly one year
// earlier). A window running from one year into the next wraps around the year end,
// each side counting the years from its own date. Ordered by codigo.
Statement searchStatement(const ReadjustmentSearch& search, const ResellerScope& scope);
std::vector<ReadjustmentRow> search(DbConnection& db, const ReadjustmentSearch& search, const ResellerScope& scope);

// The readjustments logged for one company, newest first; nothing outside the scope.
Statement logStatement(int codigo, const ResellerScope& scope);

// What the edits accept: digits with an optional decimal comma, an optional sign, and
// the grouping dots the edits themselves display ("1.234,56"). nullopt for anything else.
std::optional<Percent> parsePercent(const QString& text);
std::optional<Money> parseAmount(const QString& text);

// The "Novo Valor" text for a typed percentage; nullopt when the trimmed text is empty
// (the edit stays as it is). Text that is no number counts as 0 %.
std::optional<QString> newValueText(Money fee, const QString& percentText);
// The "Percentual" text for a typed new value, with two decimals; "0,00" for a fee of 0.
std::optional<QString> percentText(Money fee, const QString& valueText);

// The percentage "Reajustar" applies: nullopt when the text is empty or not above 0;
// ValidationError, naming the text, when it is no number.
std::optional<Percent> applicablePercent(const QString& percentText);

// Readjusts every selected row in order. Each company's log row and fee change are
// stored together; once stored, the row is unmarked and shows the new fees, so a run
// repeated after a failure never raises a company twice. A company that left the scope
// since the search is skipped. Returns the number of companies readjusted. Throws DbError.
int readjust(DbConnection& db, const ResellerScope& scope, std::vector<ReadjustmentRow>& rows, Percent percent);

} // namespace FeeReadjustment
