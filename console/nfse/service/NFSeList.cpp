/*
 * Builds the SQL of the note list and of a single note, and holds the grid's table model. Each
 * statement starts from a fixed SELECT ending in a WHERE, so addScope and the filters only append
 * " AND ..." clauses with bound values. load fills the model from listStatement's statement, and
 * reloadRow refreshes one row in place after an action. setMark and setData change only the
 * in-memory mark. data turns a row into display text or raw values column by column.
 */
#include "NFSeList.h"

#include "core/BrFormat.h"

#include <QSqlQuery>

namespace {

// The list's columns. xml_autorizado stays out: it is the largest column by far and
// only the action on one note needs it (readNote).
const QString rowColumns = QStringLiteral(
    "SELECT ne.id, ne.fk_empresa, e.razao, ne.numero_rps, ne.serie_rps, ne.data_emissao, ne.valor_servico,"
    " ne.situacao, ne.protocolo, ne.chave_acesso, ne.tipo_ambiente,"
    // A call to the city whose outcome is still unknown: the note's RPS or cancellation
    // the user must have checked before it is sent again.
    " (SELECT MIN(CONCAT(IF(c.tipo = 'NFSE_EMISSAO', 'o RPS ', 'o cancelamento da NFS-e '), c.referencia))"
    "  FROM chamada_externa c WHERE c.fk_nfse = ne.id AND c.estado = 'PENDENTE')"
    " FROM nfse_emitidas ne INNER JOIN empresa e ON e.codigo = ne.fk_empresa WHERE 1=1");

void addScope(Statement& s, const ResellerScope& scope)
{
    // The clause goes on the reseller CNPJ of the company, so every statement that uses this must
    // join empresa under the alias e.
    scope.restrict(s.sql, s.params, QStringLiteral("e.cnpj_representante"));
}

std::optional<int> optionalInt(const QVariant& value)
{
    // A null column gives no value instead of 0, which could not be told apart from a stored 0.
    return value.isNull() ? std::nullopt : std::optional<int>(value.toInt());
}

NFSeListRow rowOf(const QSqlQuery& q)
{
    // Columns are read by position, so their order must follow rowColumns: 0 to 10 are plain
    // columns, 11 is the pending-call subquery, whose NULL (no pending call) becomes an empty
    // text.
    NFSeListRow row;
    row.id = q.value(0).toInt();
    row.fk_empresa = q.value(1).toInt();
    row.razao = q.value(2).toString();
    row.numero_rps = q.value(3).toString();
    row.serie_rps = q.value(4).toString();
    row.data_emissao = q.value(5).toDateTime();
    row.valor_servico = q.value(6).toString();
    row.situacao = q.value(7).toString();
    row.protocolo = q.value(8).toString();
    row.chave_acesso = q.value(9).toString();
    row.tipo_ambiente = optionalInt(q.value(10));
    row.pendente = q.value(11).toString();
    return row;
}

} // namespace

namespace NFSeList {

Statement listStatement(const QString& busca, Situacao situacao, const ResellerScope& scope)
{
    Statement s{rowColumns, {}};
    addScope(s, scope);
    const QString text = busca.trimmed();
    if (!text.isEmpty()) {
        // Each of the three fields matches when it contains the trimmed text: "Silva" is bound as
        // "%Silva%" after likeLiteral, whose escapes the ESCAPE '!' clauses read.
        s.sql += QStringLiteral(" AND (e.razao LIKE :busca ESCAPE '!' OR e.cnpj LIKE :busca ESCAPE '!'"
                                " OR ne.chave_acesso LIKE :busca ESCAPE '!')");
        s.params.emplace_back(QStringLiteral(":busca"), QString(u'%' + DbConnection::likeLiteral(text) + u'%'));
    }
    QString state;
    switch (situacao) {
    case Situacao::Todos: break;
    case Situacao::Autorizadas: state = QStringLiteral("AUTORIZADA"); break;
    case Situacao::Erro: state = QStringLiteral("ERRO"); break;
    case Situacao::Canceladas: state = QStringLiteral("CANCELADA"); break;
    }
    if (!state.isEmpty()) {
        // UPPER on the stored value lets "Autorizada" match as well; the bound values are already
        // upper case.
        s.sql += QStringLiteral(" AND UPPER(ne.situacao) = :situacao");
        s.params.emplace_back(QStringLiteral(":situacao"), state);
    }
    // DESC puts null dates last; the id makes the order total among equal moments.
    s.sql += QStringLiteral(" ORDER BY ne.data_emissao DESC, ne.id DESC");
    return s;
}

Note readNote(DbConnection& db, const ResellerScope& scope, int id, bool withXml)
{
    // %1 takes one of two fixed texts. Without the XML, column 6 is a literal NULL, so the largest
    // column is not transferred and xml_autorizado comes back empty.
    Statement s{QStringLiteral("SELECT ne.id, ne.fk_empresa, e.razao, e.email, ne.numero_rps, ne.situacao, %1,"
                               " ne.tipo_ambiente FROM nfse_emitidas ne INNER JOIN empresa e"
                               " ON e.codigo = ne.fk_empresa WHERE ne.id = :id")
                    .arg(withXml ? QStringLiteral("ne.xml_autorizado") : QStringLiteral("NULL")),
                {{QStringLiteral(":id"), id}}};
    addScope(s, scope);
    QSqlQuery q = db.select(s.sql, s.params);
    // No row means either that the id does not exist or that its company is outside the scope;
    // both give the same message.
    if (!q.next())
        throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(id));
    Note note;
    note.id = q.value(0).toInt();
    note.fk_empresa = q.value(1).toInt();
    note.razao = q.value(2).toString();
    note.email = q.value(3).toString();
    note.numero_rps = q.value(4).toString();
    note.situacao = q.value(5).toString();
    note.xml_autorizado = q.value(6).toString();
    note.tipo_ambiente = optionalInt(q.value(7));
    return note;
}

bool mayEdit(const QString& situacao)
{
    // " erro " becomes "ERRO" and passes.
    const QString state = situacao.trimmed().toUpper();
    return state == QStringLiteral("DIGITACAO") || state == QStringLiteral("ERRO");
}

bool isCancelled(const QString& situacao)
{
    // Unlike mayEdit, this is an exact match: "cancelada" or " CANCELADA" is not taken as
    // cancelled.
    return situacao == QStringLiteral("CANCELADA");
}

QString cancelPrompt()
{
    return QStringLiteral("1 - Erro na emissão\r\n2 - Serviço não prestado\r\n3 - Erro de assinatura\r\n"
                          "4 - Duplicidade da nota\r\n5 - Erro de processamento");
}

std::optional<QString> cancelReason(const QString& answer)
{
    // " 2 " gives "2"; the code is not checked against the five listed here.
    const QString code = answer.trimmed();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

} // namespace NFSeList

NFSeListModel::NFSeListModel(QObject* parent) : QAbstractTableModel(parent) {}

void NFSeListModel::load(DbConnection& db, const Statement& statement)
{
    // Rows are collected before beginResetModel, so a failing select leaves m_rows and the views
    // untouched. rowOf never sets the mark, so every mark starts cleared.
    QSqlQuery q = db.select(statement.sql, statement.params);
    std::vector<NFSeListRow> rows;
    while (q.next())
        rows.push_back(rowOf(q));
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void NFSeListModel::reloadRow(DbConnection& db, const ResellerScope& scope, int id)
{
    Statement s{rowColumns + QStringLiteral(" AND ne.id = :id"), {{QStringLiteral(":id"), id}}};
    addScope(s, scope);
    QSqlQuery q = db.select(s.sql, s.params);
    // The note was deleted or its company left the scope; the row keeps what it showed.
    if (!q.next())
        return;
    NFSeListRow fresh = rowOf(q);
    // The loop does not stop at the first match: every row holding that id is replaced.
    for (size_t i = 0; i < m_rows.size(); ++i) {
        if (m_rows[i].id != id)
            continue;
        // rowOf leaves the mark false, so the old mark is carried over.
        fresh.selec_virtual = m_rows[i].selec_virtual;
        m_rows[i] = fresh;
        const int row = static_cast<int>(i);
        emit dataChanged(index(row, 0), index(row, ColumnCount - 1));
    }
}

void NFSeListModel::setMark(int row, bool marked)
{
    // A row outside 0..rowCount()-1 is ignored without error.
    if (row < 0 || row >= rowCount())
        return;
    m_rows[size_t(row)].selec_virtual = marked;
    emit dataChanged(index(row, Selecione), index(row, Selecione), {Qt::CheckStateRole});
}

int NFSeListModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int NFSeListModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

namespace {

// A note's environment as the issuer settings name it (1 production, 2 homologation).
QString environmentName(int tipoAmbiente)
{
    switch (tipoAmbiente) {
    case 1: return QStringLiteral("Produção");
    case 2: return QStringLiteral("Homologação");
    }
    // Other values show as their number; 3 gives "3".
    return QString::number(tipoAmbiente);
}

} // namespace

QVariant NFSeListModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const NFSeListRow& r = m_rows[size_t(index.row())];
    // The mark column gives a check box under CheckStateRole, 1 or 0 under EditRole, and no text.
    if (index.column() == Selecione) {
        if (role == Qt::CheckStateRole)
            return r.selec_virtual ? Qt::Checked : Qt::Unchecked;
        if (role == Qt::EditRole)
            return r.selec_virtual ? 1 : 0;
        return {};
    }
    // The numeric columns are right-aligned.
    if (role == Qt::TextAlignmentRole && (index.column() == CodSeq || index.column() == Cliente ||
                                          index.column() == ValorServico))
        return int(Qt::AlignRight | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    const bool display = role == Qt::DisplayRole;
    switch (index.column()) {
    case CodSeq: return r.id;
    case Cliente: return r.fk_empresa;
    case Razao: return r.razao;
    case NumRps: return r.numero_rps;
    case SerieRps: return r.serie_rps;
    // EditRole gives the raw QDateTime; only the display text is formatted.
    case DataEmissao: return display ? QVariant(BrFormat::dateTime(r.data_emissao)) : QVariant(r.data_emissao);
    case ValorServico: return display ? BrFormat::decimalText(r.valor_servico, 2, true) : r.valor_servico;
    case Situacao:
        // The state keeps its four values; a call left unanswered is shown beside it.
        if (display && !r.pendente.isEmpty())
            return QStringLiteral("%1 (PENDENTE: consultar %2)").arg(r.situacao, r.pendente);
        return r.situacao;
    case Protocolo: return r.protocolo;
    case ChaveAcesso: return r.chave_acesso;
    case TipoAmbiente:
        // A null environment leaves the cell empty under both roles.
        if (!r.tipo_ambiente)
            return {};
        return display ? QVariant(environmentName(*r.tipo_ambiente)) : QVariant(*r.tipo_ambiente);
    }
    return {};
}

bool NFSeListModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only check-box changes of the mark column are taken; any other edit returns false.
    if (!index.isValid() || index.column() != Selecione || role != Qt::CheckStateRole)
        return false;
    // Only Qt::Checked marks the row; PartiallyChecked counts as unmarked.
    setMark(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
    return true;
}

Qt::ItemFlags NFSeListModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    // Only the mark column is user-checkable; all other cells keep the base flags.
    if (index.isValid() && index.column() == Selecione)
        f |= Qt::ItemIsUserCheckable;
    return f;
}

QVariant NFSeListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers and other roles fall back to the base class.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    static const QStringList titles = {
        QStringLiteral("Selecione"), QStringLiteral("Cod. Seq."), QStringLiteral("Cliente"),
        QStringLiteral("Razão"), QStringLiteral("Num. RPS"), QStringLiteral("Série RPS"),
        QStringLiteral("Data Emissão"), QStringLiteral("Valor Serviço"), QStringLiteral("Situação"),
        QStringLiteral("Protocolo"), QStringLiteral("Chave Acesso"), QStringLiteral("Tipo Ambiente")};
    // The titles follow the Column enum's order; a section outside the list gives an empty
    // QString.
    return titles.value(section);
}
