#include "rules/CompanyList.h"

#include "core/BrFormat.h"
#include "core/Errors.h"
#include "rules/PendingCharges.h"

#include <QRegularExpression>
#include <QSqlQuery>
#include <QSqlRecord>

#include <nlohmann/json.hpp>

#include <algorithm>

namespace {

// The CNPJ column holds digits only, while the list and the slips show it masked: a
// search typed or pasted the way it is shown ("12.345.678/0001-90", or its start) is
// matched on its digits. Any other text is matched as typed.
QString cnpjSearchText(const QString& search)
{
    static const QRegularExpression masked(QStringLiteral("^[0-9][0-9./-]*$"));
    const QString typed = search.trimmed();
    if (!masked.match(typed).hasMatch())
        return DbConnection::likeLiteral(search);
    return QString(typed).remove(u'.').remove(u'/').remove(u'-');
}

bool isUnfilled(const QString& text)
{
    if (BrFormat::isBlankDate(text))
        return true;
    for (const QChar c : text)
        if (c != u' ' && c != u'/' && c != u'_')
            return false;
    return true;
}

} // namespace

namespace CompanyList {

const QStringList& estados()
{
    static const QStringList list = {
        QStringLiteral("TODOS"),
        QStringLiteral("AC - ACRE"), QStringLiteral("AL - ALAGOAS"), QStringLiteral("AP - AMAPÁ"),
        QStringLiteral("AM - AMAZONAS"), QStringLiteral("BA - BAHIA"), QStringLiteral("CE - CEARÁ"),
        QStringLiteral("DF - DISTRITO FEDERAL"), QStringLiteral("ES - ESPÍRITO SANTO"),
        QStringLiteral("GO - GOIÁS"), QStringLiteral("MA - MARANHÃO"), QStringLiteral("MT - MATO GROSSO"),
        QStringLiteral("MS - MATO GROSSO DO SUL"), QStringLiteral("MG - MINAS GERAIS"),
        QStringLiteral("PA - PARÁ"), QStringLiteral("PB - PARAÍBA"), QStringLiteral("PR - PARANÁ"),
        QStringLiteral("PE - PERNAMBUCO"), QStringLiteral("PI - PIAUÍ"), QStringLiteral("RJ - RIO DE JANEIRO"),
        QStringLiteral("RN - RIO GRANDE DO NORTE"), QStringLiteral("RS - RIO GRANDE DO SUL"),
        QStringLiteral("RO - RONDÔNIA"), QStringLiteral("RR - RORAIMA"), QStringLiteral("SC - SANTA CATARINA"),
        QStringLiteral("SP - SÃO PAULO"), QStringLiteral("SE - SERGIPE"), QStringLiteral("TO - TOCANTINS ")};
    return list;
}

Statement listStatement(const CompanyFilter& filter, const ResellerScope& scope, const ConsoleEdition& edition)
{
    Statement s;
    const QString text = DbConnection::likeLiteral(filter.search);
    s.sql = QStringLiteral(
        "SELECT * FROM empresa WHERE (cnpj LIKE :cnpj ESCAPE '!' OR fantasia LIKE :fantasia ESCAPE '!'"
        " OR cidade LIKE :fantasia ESCAPE '!' OR razao LIKE :razao ESCAPE '!')");
    s.params = {{QStringLiteral(":cnpj"), QString(cnpjSearchText(filter.search) + u'%')},
                {QStringLiteral(":razao"), QString(text + u'%')},
                {QStringLiteral(":fantasia"), QString(u'%' + text + u'%')}};

    if (edition.listScope == ConsoleEdition::ListScope::ExactReseller) {
        // Exactly the reseller's own companies, the master's too; a company whose
        // reseller was never filled may be NULL or empty, and both count as none.
        if (scope.isSet()) {
            s.sql += QStringLiteral(" AND cnpj_representante = ") + ResellerScope::parameterName();
            s.params.emplace_back(ResellerScope::parameterName(), scope.resellerCnpj());
        } else {
            s.sql += QStringLiteral(" AND (cnpj_representante IS NULL OR cnpj_representante = '')");
        }
    } else {
        scope.restrict(s.sql, s.params);
        const QString reseller = filter.resellerFilter.trimmed();
        if (scope.isMaster() && filter.mayFilterReseller && !reseller.isEmpty()) {
            s.sql += QStringLiteral(" AND cnpj_representante = :filtro_representante");
            s.params.emplace_back(QStringLiteral(":filtro_representante"), reseller);
        }
    }

    switch (filter.boletos) {
    case CompanyFilter::Boletos::Todos: break;
    case CompanyFilter::Boletos::Abertos: s.sql += QStringLiteral(" AND boletosabertos > 0"); break;
    case CompanyFilter::Boletos::SemBoletos: s.sql += QStringLiteral(" AND boletosabertos = 0"); break;
    }
    switch (filter.plano) {
    case CompanyFilter::Plano::Mensal: s.sql += QStringLiteral(" AND tipoplano = 'MENSAL'"); break;
    case CompanyFilter::Plano::Semestral: s.sql += QStringLiteral(" AND tipoplano = 'SEMESTRAL'"); break;
    case CompanyFilter::Plano::Anual: s.sql += QStringLiteral(" AND tipoplano = 'ANUAL'"); break;
    case CompanyFilter::Plano::Todos: break;
    }

    if (!isUnfilled(filter.inicio) && !isUnfilled(filter.fim)) {
        const QDate inicio = BrFormat::parseDate(filter.inicio);
        const QDate fim = BrFormat::parseDate(filter.fim);
        s.sql += filter.dateKind == CompanyFilter::DateKind::Cadastro
                     ? QStringLiteral(" AND data BETWEEN :inicio AND :fim")
                     : QStringLiteral(" AND vencimento BETWEEN :inicio AND :fim");
        s.params.emplace_back(QStringLiteral(":inicio"), BrFormat::dateCommas(inicio));
        s.params.emplace_back(QStringLiteral(":fim"), BrFormat::dateCommas(fim));
    }

    if (edition.stateFilter && filter.estado.contains(u'-')) {
        s.sql += QStringLiteral(" AND uf = :p_uf");
        s.params.emplace_back(QStringLiteral(":p_uf"), filter.estado.left(2));
    }

    // Only active companies. codigo after razao makes the order total, so "from the
    // current row to the last" names the same rows on every run.
    s.sql += QStringLiteral(" AND ativo = 'S' ORDER BY razao, codigo");
    return s;
}

Statement cancelledStatement(const ResellerScope& scope)
{
    Statement s;
    s.sql = QStringLiteral("SELECT * FROM empresa WHERE ativo = 'N'");
    scope.restrict(s.sql, s.params);
    s.sql += QStringLiteral(" ORDER BY razao, codigo");
    return s;
}

Money sumMensal(const RowSet& model)
{
    const int column = model.record().indexOf(QStringLiteral("vlmensal"));
    if (column < 0)
        throw DbError(QStringLiteral("Campo vlmensal não encontrado."));
    Money sum;
    // As the bytes a row keeps: this runs over the whole list on every refresh.
    for (int row = 0; row < model.rowCount(); ++row) {
        if (model.isNull(row, column))
            continue;
        const std::string_view bytes = model.utf8(row, column);
        sum += bytes.empty() ? Money::fromWire(model.value(row, column).toString()) : Money::fromWireUtf8(bytes);
    }
    return sum;
}

int rowOfCompany(const RowSet& model, int codigo)
{
    const int column = model.record().indexOf(QStringLiteral("codigo"));
    if (codigo == 0 || column < 0)
        return -1;
    for (int row = 0; row < model.rowCount(); ++row)
        if (model.value(row, column).toInt() == codigo)
            return row;
    return -1;
}

QStringList cnpjsFrom(const RowSet& model, int from)
{
    const int column = model.record().indexOf(QStringLiteral("cnpj"));
    QStringList cnpjs;
    for (int row = std::max(0, from); column >= 0 && row < model.rowCount(); ++row)
        cnpjs << model.value(row, column).toString();
    return cnpjs;
}

bool isImpossibleDate(const QString& text)
{
    if (std::all_of(text.begin(), text.end(), [](QChar c) { return c == u' ' || c == u'/' || c == u'_'; }))
        return false;
    try {
        BrFormat::parseDate(text);
        return false;
    } catch (const ConversionError&) {
        return true;
    }
}

std::optional<bool> headerBoxState(const RowSet& model)
{
    const int column = model.record().indexOf(QStringLiteral("selecao"));
    bool anyMarked = false;
    bool anyUnmarked = false;
    // Read as bytes and left at the first row of each kind: after every mark click
    // this runs over the whole list.
    for (int row = 0; row < model.rowCount() && !(anyMarked && anyUnmarked); ++row)
        (model.utf8(row, column) == "S" ? anyMarked : anyUnmarked) = true;
    if (!anyMarked)
        return false;
    if (!anyUnmarked)
        return true;
    return std::nullopt;
}

void toggleMark(DbConnection& db, const ResellerScope& scope, int codigo, const QString& mark)
{
    QString next;
    if (mark == QStringLiteral("S"))
        next = QStringLiteral("N");
    else if (mark == QStringLiteral("N"))
        next = QStringLiteral("S");
    else
        return;
    Statement s{QStringLiteral("UPDATE empresa SET selecao = :selecao WHERE codigo = :codigo"),
                {{QStringLiteral(":selecao"), next}, {QStringLiteral(":codigo"), codigo}}};
    scope.restrict(s.sql, s.params);
    db.exec(s.sql, s.params);
}

void setMarks(DbConnection& db, const ResellerScope& scope, const QStringList& cnpjs, bool checked)
{
    if (cnpjs.isEmpty())
        return;
    // The CNPJs travel as one JSON array: a placeholder per row would hit the server's
    // limit of 65535 parameters on a long list.
    nlohmann::json list = nlohmann::json::array();
    for (const QString& cnpj : cnpjs)
        list.push_back(cnpj.toStdString());
    // Joined, not "cnpj IN (SELECT ... JSON_TABLE)": the server evaluates such a subquery
    // of an UPDATE for every company, parsing the whole array each time, which froze the
    // console for minutes at 100k companies. The join reads the array once and reaches
    // each company through the CNPJ index.
    Statement s{QStringLiteral(
                    "UPDATE empresa JOIN (SELECT DISTINCT j.lista_cnpj FROM JSON_TABLE(:cnpjs, '$[*]' COLUMNS "
                    "(lista_cnpj VARCHAR(20) PATH '$')) AS j) AS marcadas ON empresa.cnpj = marcadas.lista_cnpj "
                    "SET empresa.selecao = :selecao WHERE TRUE"),
                {{QStringLiteral(":selecao"), checked ? QStringLiteral("S") : QStringLiteral("N")},
                 {QStringLiteral(":cnpjs"), QString::fromStdString(list.dump())}}};
    scope.restrict(s.sql, s.params);
    db.exec(s.sql, s.params);
}

void clearMarks(DbConnection& db, const ResellerScope& scope)
{
    Statement s{QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE NOT (selecao <=> 'N')"), {}};
    scope.restrict(s.sql, s.params);
    db.exec(s.sql, s.params);
}

void deleteCompany(DbConnection& db, const ResellerScope& scope, int codigo)
{
    // Boletos and charges name their company by CNPJ and the note list joins on the
    // company: deleting it would orphan the open ones and hide its notes for good. The
    // conditions stand in the DELETE itself, so one made meanwhile by another console
    // is not deleted past.
    const QString openBoletos = QStringLiteral(
        "EXISTS (SELECT 1 FROM boletobb b WHERE b.fk_cnpj = empresa.cnpj AND b.valorpago = 0) OR "
        "EXISTS (SELECT 1 FROM efiboleto efi WHERE efi.fk_cnpj = empresa.cnpj AND efi.valorpago = 0)");
    // A note that went to the city, whatever came of it, is the city's record too.
    const QString issuedNotes = QStringLiteral(
        "EXISTS (SELECT 1 FROM nfse_emitidas n WHERE n.fk_empresa = empresa.codigo AND "
        "(NOT (n.situacao <=> 'DIGITACAO') OR COALESCE(n.numero_rps, '') <> ''))");
    Statement s{QStringLiteral("DELETE FROM empresa WHERE codigo = :codigo AND NOT (") + openBoletos +
                    QStringLiteral(") AND NOT ") + issuedNotes,
                {{QStringLiteral(":codigo"), codigo}}};
    scope.restrict(s.sql, s.params);
    // Nor while a call for the company may be on its way or is unsettled: its charge row
    // or its note would land for a company that is gone. Out of the scope there is
    // nothing to delete, and nothing of its calls to tell.
    Statement reach{QStringLiteral("SELECT COUNT(*) FROM empresa WHERE codigo = :codigo"),
                    {{QStringLiteral(":codigo"), codigo}}};
    scope.restrict(reach.sql, reach.params);
    if (db.scalar(reach.sql, reach.params).toInt() == 0)
        return;
    const Claim held = PendingCharges::holdForChange(db, codigo, QStringLiteral("A empresa não pode ser excluída agora"));
    try {
        if (db.exec(s.sql, s.params) > 0)
            return;
        Statement why{QStringLiteral("SELECT ") + openBoletos + QStringLiteral(", ") + issuedNotes +
                          QStringLiteral(" FROM empresa WHERE codigo = :codigo"),
                      {{QStringLiteral(":codigo"), codigo}}};
        scope.restrict(why.sql, why.params);
        QSqlQuery reasons = db.select(why.sql, why.params);
        if (!reasons.next())
            return;  // deleted meanwhile, or out of the scope: nothing to delete
        if (reasons.value(0).toBool())
            throw ValidationError(QStringLiteral(
                "Não é possível excluir a empresa: ela tem boletos em aberto. Exclua ou liquide os boletos antes."));
        if (reasons.value(1).toBool())
            throw ValidationError(QStringLiteral(
                "Não é possível excluir a empresa: ela tem notas fiscais (NFS-e) emitidas, que deixariam de aparecer "
                "na consulta de notas. Para que ela deixe a lista, desmarque \"Ativo\" no cadastro."));
    } catch (const DbError& e) {
        throw DbError(QStringLiteral("Não foi possivel excluir empresa, tente novamente!\nErro:") + e.message(),
                      e.detail());
    }
}

void updateAtivos(DbConnection& db)
{
    db.exec(QStringLiteral("UPDATE empresa SET ativo = 'S' WHERE ativo IS NULL"));
}

QString boletoCounter(DbConnection& db)
{
    const QVariant value = db.scalar(QStringLiteral("SELECT nboleto FROM numero_boleto_generator"));
    return value.isValid() ? value.toString() : QString();
}

} // namespace CompanyList
