/*
 * Reads companies and writes back to them through SQL on the empresa table, with lookups into
 * boletobb and efiboleto for open boletos. Each statement is built as text with named parameters,
 * and the reseller scope is appended to its WHERE clause before it runs. Reads turn rows into
 * CompanyRow or OpenBoleto values. Writes update the open-boleto count and the selection marks.
 * The mark tests compare against "S" in C++ after the query instead of trusting the database
 * comparison.
 */
#include "rules/BillingCompany.h"

#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QVariant>

namespace {

// Gives an empty QString for a NULL column, so callers test isEmpty() rather than isNull().
QString text(const QSqlRecord& row, const char* field)
{
    const QVariant value = row.value(QLatin1String(field));
    return value.isNull() ? QString() : value.toString();
}

// " AND <column> = :representante" for a reseller other than the master.
void addScope(QString& sql, SqlParams& params, const ResellerScope& scope, const char* column)
{
    scope.restrict(sql, params, QLatin1String(column));
}

} // namespace

// Text fields go through text(), so NULL columns become empty strings. An empty or NULL vlmensal
// becomes a default Money instead of being handed to fromWire. A NULL vencimento gives an invalid
// QDate.
CompanyRow CompanyRow::fromRecord(const QSqlRecord& row)
{
    CompanyRow c;
    c.codigo = row.value(QStringLiteral("codigo")).toInt();
    c.cnpj = text(row, "cnpj");
    c.razao = text(row, "razao");
    c.fantasia = text(row, "fantasia");
    c.endereco = text(row, "endereco");
    c.numero = text(row, "numero");
    c.complemento = text(row, "complemento");
    c.bairro = text(row, "bairro");
    c.cidade = text(row, "cidade");
    c.uf = text(row, "uf");
    c.cep = text(row, "cep");
    c.codibge = text(row, "codibge");
    c.email = text(row, "email");
    c.fone = text(row, "fone");
    c.selecao = text(row, "selecao");
    const QString fee = text(row, "vlmensal");
    c.vlMensal = fee.isEmpty() ? Money() : Money::fromWire(fee);
    c.vencimento = row.value(QStringLiteral("vencimento")).toDate();
    return c;
}

QString OpenBoleto::text() const
{
    return QStringLiteral("o boleto %1 %2 (R$ %3, vencimento %4)")
        .arg(efi ? QStringLiteral("EFI") : QStringLiteral("bancário"), numero, BrFormat::money(valor),
             BrFormat::date(vencimento));
}

namespace BillingCompany {

// The scope is added before ORDER BY because its condition must sit inside the WHERE clause. When
// several companies in reach share one CNPJ, the one with the lowest codigo is returned.
CompanyRow byCnpj(DbConnection& db, const ResellerScope& scope, const QString& cnpj)
{
    QString sql = QStringLiteral("SELECT * FROM empresa WHERE cnpj = :cnpj");
    SqlParams params = {{QStringLiteral(":cnpj"), cnpj}};
    addScope(sql, params, scope, "cnpj_representante");
    sql += QStringLiteral(" ORDER BY codigo LIMIT 1");
    QSqlQuery query = db.select(sql, params);
    if (!query.next())
        throw ValidationError(QStringLiteral("Empresa do boleto não encontrada."));
    return CompanyRow::fromRecord(query.record());
}

void writeOpenCount(DbConnection& db, const ResellerScope& scope, const QString& cnpj)
{
    // The single :cnpj parameter feeds the outer WHERE and both subqueries. A company whose ativo
    // is not 'S' gets 0 whatever it still owes. For example, two unpaid boletobb rows plus one
    // unpaid efiboleto row on an active company store 3.
    QString sql = QStringLiteral(
        "UPDATE empresa SET boletosabertos = CASE WHEN ativo = 'S' THEN "
        "(SELECT COUNT(*) FROM boletobb b WHERE b.fk_cnpj = :cnpj AND b.valorpago = 0) + "
        "(SELECT COUNT(*) FROM efiboleto efi WHERE efi.fk_cnpj = :cnpj AND efi.valorpago = 0) ELSE 0 END "
        "WHERE cnpj = :cnpj");
    SqlParams params = {{QStringLiteral(":cnpj"), cnpj}};
    addScope(sql, params, scope, "cnpj_representante");
    db.exec(sql, params);
}

// The scope limits which rows can be found at all, so a company outside the reseller's reach gives
// nullopt just as a missing code does. The mark test runs only after the row has been read.
std::optional<CompanyRow> byCode(DbConnection& db, const ResellerScope& scope, int codigo, bool onlyMarked)
{
    QString sql = QStringLiteral("SELECT * FROM empresa WHERE codigo = :codigo");
    SqlParams params = {{QStringLiteral(":codigo"), codigo}};
    addScope(sql, params, scope, "cnpj_representante");
    // Read once per company of a run: on the statement kept prepared.
    const std::vector<QSqlRecord> found = db.records(sql, params);
    if (found.empty())
        return std::nullopt;
    CompanyRow row = CompanyRow::fromRecord(found.front());
    // Compared here: the column's collation would take a lower-case s for "S".
    if (onlyMarked && row.selecao != QStringLiteral("S"))
        return std::nullopt;
    return row;
}

// The scope is applied to each half separately because each SELECT has its own WHERE.
std::optional<OpenBoleto> openBoletoDueOn(DbConnection& db, const ResellerScope& scope, const QString& cnpj,
                                          const QDate& due)
{
    QString efi = QStringLiteral("SELECT 1 AS efi, CAST(numero_cobranca AS CHAR) AS numero, total AS valor, vencimento,"
                                 " codigo FROM efiboleto WHERE fk_cnpj = :cnpj AND valorpago = 0 AND vencimento = :due");
    QString bank = QStringLiteral("SELECT 0, numerodocumento, valordocumento, vencimento, codigo FROM boletobb"
                                  " WHERE fk_cnpj = :cnpj AND valorpago = 0 AND vencimento = :due");
    SqlParams params = {{QStringLiteral(":cnpj"), cnpj}, {QStringLiteral(":due"), due}};
    scope.restrictBoletos(efi, params, QStringLiteral("fk_cnpj"));
    scope.restrictBoletos(bank, params, QStringLiteral("fk_cnpj"));
    // Once per company of a run: on the statement kept prepared.
    const std::vector<QSqlRecord> found = db.records(
        efi + QStringLiteral(" UNION ALL ") + bank + QStringLiteral(" ORDER BY efi DESC, codigo LIMIT 1"), params);
    if (found.empty())
        return std::nullopt;
    const QSqlRecord& row = found.front();
    OpenBoleto boleto;
    boleto.efi = row.value(0).toInt() == 1;
    boleto.numero = row.value(1).toString();
    const QString valor = text(row, "valor");
    boleto.valor = valor.isEmpty() ? Money() : Money::fromWire(valor);
    boleto.vencimento = row.value(3).toDate();
    return boleto;
}

// The closing phrase switches between singular and plural on the number of boletos listed.
QString openBoletoQuestion(const QString& razao, const QStringList& open)
{
    return QStringLiteral("A empresa %1 já tem boleto em aberto com o mesmo vencimento:\n%2\n\nDeseja gerar outro "
                          "boleto para %3 assim mesmo?")
        .arg(razao, open.join(u'\n'),
             open.size() == 1 ? QStringLiteral("esse vencimento") : QStringLiteral("esses vencimentos"));
}

bool isMarked(DbConnection& db, const ResellerScope& scope, int codigo)
{
    QString sql = QStringLiteral("SELECT selecao FROM empresa WHERE codigo = :codigo");
    SqlParams params = {{QStringLiteral(":codigo"), codigo}};
    addScope(sql, params, scope, "cnpj_representante");
    // Compared here: the column's collation would take a lower-case s for "S".
    return db.scalar(sql, params).toString() == QStringLiteral("S");
}

QSet<int> markedCompanies(DbConnection& db, const ResellerScope& scope)
{
    // The SQL filter only narrows the rows. A lower-case s can still pass it, which is why the
    // loop checks each value again.
    QString sql = QStringLiteral("SELECT codigo, selecao FROM empresa WHERE selecao = 'S'");
    SqlParams params;
    addScope(sql, params, scope, "cnpj_representante");
    QSqlQuery query = db.select(sql, params);
    QSet<int> codes;
    // Compared here: the column's collation would take a lower-case s for "S".
    while (query.next())
        if (query.value(1).toString() == QStringLiteral("S"))
            codes.insert(query.value(0).toInt());
    return codes;
}

QString chargeStoredStatement(const ResellerScope& scope)
{
    // The selecao CASE clears the mark only on the row whose codigo matches. Any other row with
    // the same CNPJ keeps its mark but still gets the new count. For a non-master scope, the
    // scope's condition text is appended, and its value comes third in chargeStoredParams.
    QString sql = QStringLiteral(
        "UPDATE empresa SET selecao = CASE WHEN codigo = :codigo THEN 'N' ELSE selecao END, "
        "boletosabertos = CASE WHEN ativo = 'S' THEN "
        "(SELECT COUNT(*) FROM boletobb b WHERE b.fk_cnpj = :cnpj AND b.valorpago = 0) + "
        "(SELECT COUNT(*) FROM efiboleto efi WHERE efi.fk_cnpj = :cnpj AND efi.valorpago = 0) ELSE 0 END "
        "WHERE cnpj = :cnpj");
    if (!scope.isMaster())
        sql += QStringLiteral(" AND ") + scope.condition();
    return sql;
}

QVariantList chargeStoredParams(const ResellerScope& scope, const CompanyRow& company)
{
    // The order must match the statement's placeholders: codigo first, then cnpj, then the
    // reseller CNPJ only when the scope binds one.
    QVariantList params = {company.codigo, company.cnpj};
    if (scope.bindsReseller())
        params << scope.resellerCnpj();
    return params;
}

void clearMark(DbConnection& db, const ResellerScope& scope, int codigo)
{
    QString sql = QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE codigo = :codigo");
    SqlParams params = {{QStringLiteral(":codigo"), codigo}};
    addScope(sql, params, scope, "cnpj_representante");
    db.exec(sql, params);
}

void clearMarks(DbConnection& db, const ResellerScope& scope)
{
    // "WHERE 1 = 1" lets the scope's " AND …" be appended whether or not it adds anything. For the
    // master scope, every mark is cleared.
    QString sql = QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE 1 = 1");
    SqlParams params;
    addScope(sql, params, scope, "cnpj_representante");
    db.exec(sql, params);
}

// Each kept code gets its own parameter. For example, {4, 9} produces " AND codigo NOT IN (:kept0,
// :kept1)". With an empty set, no clause is added and every mark in the scope is cleared.
void clearMarksExcept(DbConnection& db, const ResellerScope& scope, const QSet<int>& kept)
{
    QString sql = QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE 1 = 1");
    SqlParams params;
    addScope(sql, params, scope, "cnpj_representante");
    QStringList names;
    for (const int codigo : kept) {
        names << QStringLiteral(":kept%1").arg(names.size());
        params.emplace_back(names.back(), codigo);
    }
    if (!names.isEmpty())
        sql += QStringLiteral(" AND codigo NOT IN (%1)").arg(names.join(QStringLiteral(", ")));
    db.exec(sql, params);
}

} // namespace BillingCompany
