/*
 * Builds the readjustment search and the log query, reads the typed percentage and new value,
 * keeps the two edits in step, and applies the raise. searchStatement yields SQL and parameters
 * that search runs and turns into ReadjustmentRow values. parsePercent and parseAmount feed
 * newValueText, percentText and applicablePercent. readjust then takes the rows with the percent
 * that applicablePercent returned, and locks, logs and updates each selected company in its own
 * transaction. moneyOf and bound carry nullable fee columns to and from std::optional<Money>.
 */
#include "rules/FeeReadjustment.h"

#include "core/BrFormat.h"

#include <QRegularExpression>
#include <QSqlRecord>

namespace {

// Month × 100 + day: the anniversary key the window compares, years left out.
int monthDay(const QDate& date)
{
    // Keys sort like dates inside one year: 2 December gives 1202, 15 March gives 315.
    return date.month() * 100 + date.day();
}

// A typed decimal as an integer of `decimals` places, rounded half away from zero past
// them. Whole parts beyond 12 digits are refused rather than overflowed.
std::optional<std::int64_t> parseDecimal(const QString& input, int decimals)
{
    // Whole part is either up to 12 plain digits or 1–3 digits followed by one to three dot
    // groups, so it never exceeds 12 digits; the comma may be followed by no digits at all ("5,"
    // is 5).
    static const QRegularExpression form(
        QStringLiteral("^([+-]?)(\\d{1,12}|\\d{1,3}(?:\\.\\d{3}){1,3})(?:,(\\d*))?$"));
    const QRegularExpressionMatch match = form.match(input.trimmed());
    if (!match.hasMatch())
        return std::nullopt;
    QString whole = match.captured(2);
    // "1.234,56" keeps "1234" as the whole part.
    whole.remove(u'.');
    const QString fraction = match.captured(3);
    std::int64_t value = whole.toLongLong();
    // Shifts in one fraction digit per place, padding with zeros: "5,26" with 6 places gives 5,
    // 52, 526, … 5260000.
    for (int i = 0; i < decimals; ++i)
        value = value * 10 + (i < fraction.size() ? fraction[i].digitValue() : 0);
    // Only the first dropped digit decides: "1,005" at 2 places is 100, then the 5 raises it to
    // 101.
    if (fraction.size() > decimals && fraction[decimals].digitValue() >= 5)
        ++value;
    // The sign goes on after rounding the magnitude, so "-1,005" becomes -101, which rounds halves
    // away from zero.
    return match.captured(1) == u"-" ? -value : value;
}

// A NULL column becomes nullopt rather than a zero fee.
std::optional<Money> moneyOf(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return Money::fromWire(value.toString());
}

QVariant bound(const std::optional<Money>& value)
{
    // nullopt is bound as a null string-typed value so the column is written as NULL.
    return value ? QVariant(value->wire()) : QVariant(QMetaType(QMetaType::QString));
}

} // namespace

void PrintTo(const ReadjustmentRow& row, std::ostream* os)
{
    const auto money = [](const std::optional<Money>& m) { return m ? m->wire().toStdString() : std::string("NULL"); };
    *os << "{" << (row.selected ? "[x] " : "[ ] ") << row.codigo << " " << row.razao.toStdString() << " "
        << row.cnpj.toStdString() << " " << money(row.vlmensal) << " " << money(row.vlanual) << " "
        << row.data.toString(Qt::ISODate).toStdString() << " " << row.vencimento.toString(Qt::ISODate).toStdString()
        << "}";
}

namespace FeeReadjustment {

Statement searchStatement(const ReadjustmentSearch& search, const ResellerScope& scope)
{
    Statement s;
    s.sql = QStringLiteral(
        "SELECT 0 AS SELEC_VIRTUAL, codigo, razao, cnpj, vlmensal, vlanual, data, vencimento"
        " FROM empresa WHERE ativo = 'S'");
    scope.restrict(s.sql, s.params, QStringLiteral("cnpj_representante"));

    // %1 is filled with a parameter name below; with somenteUmAno only registrations in the year
    // before the window's year qualify, otherwise any earlier year.
    const QString yearRule = search.somenteUmAno ? QStringLiteral("YEAR(data) = %1 - 1")
                                                 : QStringLiteral("YEAR(data) < %1");
    const QString anniversary = QStringLiteral("(MONTH(data) * 100 + DAYOFMONTH(data))");
    const int from = monthDay(search.inicio);
    const int to = monthDay(search.fim);
    // Window 15 Dec 2024 to 10 Jan 2025 gives from 1215 and to 110: companies with key ≥ 1215 are
    // judged against 2024, those with key ≤ 110 against 2025.
    if (from > to && search.fim.year() > search.inicio.year()) {
        // December into January: the start's side belongs to the start's year, the
        // other side to the end's year.
        s.sql += QStringLiteral(" AND ((%1 >= :md_ini AND %2) OR (%1 <= :md_fim AND %3))")
                     .arg(anniversary, yearRule.arg(QStringLiteral(":ano_ini")),
                          yearRule.arg(QStringLiteral(":ano_fim")));
        // Bound only here because only the wrapping SQL names :ano_fim.
        s.params.emplace_back(QStringLiteral(":ano_fim"), search.fim.year());
    } else {
        // BETWEEN includes both ends, so a window 1 to 31 March matches keys 301 through 331.
        s.sql += QStringLiteral(" AND %1 BETWEEN :md_ini AND :md_fim AND %2")
                     .arg(anniversary, yearRule.arg(QStringLiteral(":ano_ini")));
    }
    s.params.emplace_back(QStringLiteral(":md_ini"), from);
    s.params.emplace_back(QStringLiteral(":md_fim"), to);
    s.params.emplace_back(QStringLiteral(":ano_ini"), search.inicio.year());
    s.sql += QStringLiteral(" ORDER BY codigo");
    return s;
}

// SELEC_VIRTUAL is not read; every row starts with selected false, and NULL fees stay nullopt.
std::vector<ReadjustmentRow> search(DbConnection& db, const ReadjustmentSearch& criteria, const ResellerScope& scope)
{
    const Statement s = searchStatement(criteria, scope);
    QSqlQuery query = db.select(s.sql, s.params);
    std::vector<ReadjustmentRow> rows;
    while (query.next()) {
        ReadjustmentRow row;
        row.codigo = query.value(QStringLiteral("codigo")).toInt();
        row.razao = query.value(QStringLiteral("razao")).toString();
        row.cnpj = query.value(QStringLiteral("cnpj")).toString();
        row.vlmensal = moneyOf(query.value(QStringLiteral("vlmensal")));
        row.vlanual = moneyOf(query.value(QStringLiteral("vlanual")));
        row.data = query.value(QStringLiteral("data")).toDate();
        row.vencimento = query.value(QStringLiteral("vencimento")).toDate();
        rows.push_back(std::move(row));
    }
    return rows;
}

Statement logStatement(int codigo, const ResellerScope& scope)
{
    Statement s;
    s.sql = QStringLiteral(
        "SELECT l.id, l.codigo, l.razao, l.cnpj, l.vlmensal, l.vlanual, l.data, l.novo_valor, l.data_log"
        " FROM reajuste_log l WHERE l.codigo = :codigo");
    s.params.emplace_back(QStringLiteral(":codigo"), codigo);
    // Outside the master scope a log row is returned only while its company still exists and lies
    // in the scope; the master scope sees every row of the company code.
    if (!scope.isMaster()) {
        s.sql += QStringLiteral(" AND EXISTS (SELECT 1 FROM empresa e WHERE e.codigo = l.codigo AND ") +
                 scope.condition(QStringLiteral("e.cnpj_representante")) + u')';
        scope.bind(s.params);
    }
    s.sql += QStringLiteral(" ORDER BY l.id DESC");
    return s;
}

std::optional<Percent> parsePercent(const QString& text)
{
    // Six places, so the integer is millionths of a percent.
    const auto value = parseDecimal(text, 6);
    if (!value)
        return std::nullopt;
    return Percent::fromMillionths(*value);
}

std::optional<Money> parseAmount(const QString& text)
{
    // Two places, so the integer is cents.
    const auto value = parseDecimal(text, 2);
    if (!value)
        return std::nullopt;
    return Money::fromCents(*value);
}

std::optional<QString> newValueText(Money fee, const QString& percentText)
{
    if (percentText.trimmed().isEmpty())
        return std::nullopt;
    // Unreadable text counts as 0 %, which leaves the new value equal to the fee.
    const Percent percent = parsePercent(percentText).value_or(Percent());
    return BrFormat::money(percent.applyTo(fee));
}

std::optional<QString> percentText(Money fee, const QString& valueText)
{
    if (valueText.trimmed().isEmpty())
        return std::nullopt;
    // A fee of zero or less returns early, so the division below never has a zero divisor.
    if (fee.cents() <= 0)
        return QStringLiteral("0,00");
    const Money value = parseAmount(valueText).value_or(Money());
    // (v − f) / f × 100 in hundredths of a percent: the two places the edit shows, and
    // so the two places "Reajustar" applies.
    const Money hundredths = (value - fee).scaled(10000, fee.cents());
    return BrFormat::money(hundredths);
}

std::optional<Percent> applicablePercent(const QString& percentText)
{
    if (percentText.trimmed().isEmpty())
        return std::nullopt;
    const auto percent = parsePercent(percentText);
    // Letters in the edit would otherwise make "Reajustar" do nothing without a word.
    if (!percent)
        throw ValidationError(
            QStringLiteral("O percentual \"%1\" não é um número. Informe-o como 5 ou 5,26.").arg(percentText.trimmed()));
    // Zero or a negative percentage applies nothing, without an error.
    if (*percent <= Percent())
        return std::nullopt;
    return percent;
}

int readjust(DbConnection& db, const ResellerScope& scope, std::vector<ReadjustmentRow>& rows, Percent percent)
{
    int done = 0;
    for (ReadjustmentRow& row : rows) {
        if (!row.selected)
            continue;
        // One transaction per company: a failure later in the list leaves earlier companies
        // committed and already unmarked.
        Transaction transaction(db);
        // The fee is read again under a row lock: the log then holds exactly what the
        // change overwrote, also when another console changed it after the search.
        QString sql = QStringLiteral("SELECT razao, cnpj, vlmensal, vlanual, data FROM empresa WHERE codigo = :codigo");
        SqlParams params{{QStringLiteral(":codigo"), row.codigo}};
        scope.restrict(sql, params, QStringLiteral("cnpj_representante"));
        QSqlQuery current = db.select(sql + QStringLiteral(" FOR UPDATE"), params);
        if (!current.next())
            continue;  // deleted or moved to another reseller since the search
        const std::optional<Money> mensal = moneyOf(current.value(QStringLiteral("vlmensal")));
        const std::optional<Money> anual = moneyOf(current.value(QStringLiteral("vlanual")));
        // A NULL monthly fee is raised from Money(). For 10000 cents at 5,26 %, scaled by
        // 105260000 / 100000000 gives 10526 cents and the annual fee 126312. The old annual fee is
        // logged only.
        const Money novo = percent.applyTo(mensal.value_or(Money()));
        const Money novoAnual = novo * 12;

        db.exec(QStringLiteral("INSERT INTO reajuste_log (codigo, razao, cnpj, vlmensal, vlanual, data, novo_valor)"
                               " VALUES (:codigo, :razao, :cnpj, :vlmensal, :vlanual, :data, :novo_valor)"),
                {{QStringLiteral(":codigo"), row.codigo},
                 {QStringLiteral(":razao"), current.value(QStringLiteral("razao"))},
                 {QStringLiteral(":cnpj"), current.value(QStringLiteral("cnpj"))},
                 {QStringLiteral(":vlmensal"), bound(mensal)},
                 {QStringLiteral(":vlanual"), bound(anual)},
                 {QStringLiteral(":data"), current.value(QStringLiteral("data")).toDate()},
                 {QStringLiteral(":novo_valor"), novo.wire()}});
        db.exec(QStringLiteral("UPDATE empresa SET vlmensal = :vlmensal, vlanual = :vlanual WHERE codigo = :codigo"),
                {{QStringLiteral(":vlmensal"), novo.wire()},
                 {QStringLiteral(":vlanual"), novoAnual.wire()},
                 {QStringLiteral(":codigo"), row.codigo}});
        transaction.commit();

        // Updated in memory only after commit, so the list matches what was stored.
        row.selected = false;
        row.vlmensal = novo;
        row.vlanual = novoAnual;
        ++done;
    }
    return done;
}

} // namespace FeeReadjustment
