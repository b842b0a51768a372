/*
 * Converts rows of nfse_emitidas, nfse_servicos_itens, empresa and rps_reservado to plain values
 * and back, each function running its statements through DbConnection. Reads turn NULL or blank
 * columns into empty optionals or invalid moments; writes bind typed NULLs for those and empty
 * text for null strings. reserveRps, reservedRps and releaseRps keep RPS numbers unique by
 * inserting until an insert takes, while batchCandidate, authorisedOfSameValue and
 * holdsAnotherNote let a batch check its rows against what is already stored. Month bounds run
 * from the first midnight of the month up to, not including, the next month's.
 */
#include "NFSeRecords.h"

#include "core/BrFormat.h"
#include "core/ResellerScope.h"
#include "NFSeComponent.h"

#include <QSqlQuery>
#include "connection/RowSet.h"
#include <QSqlRecord>
#include <QVariant>

namespace {

std::optional<Money> money(const QVariant& value)
{
    // NULL and blank text (such as two spaces) both give nullopt.
    if (value.isNull() || value.toString().trimmed().isEmpty())
        return std::nullopt;
    // HighPrecision: the decimal column comes as its text, never through a double.
    return Money::fromWire(value.toString());
}

std::optional<int> number(const QVariant& value)
{
    if (value.isNull())
        return std::nullopt;
    return value.toInt();
}

QVariant orNull(const std::optional<int>& value)
{
    // A null QVariant of type Int, so the parameter is bound as NULL rather than as 0.
    return value ? QVariant(*value) : QVariant(QMetaType(QMetaType::Int));
}

QVariant orNull(const std::optional<Money>& value)
{
    // A present amount goes as its wire text; none goes as a null string.
    return value ? QVariant(value->wire()) : QVariant(QMetaType(QMetaType::QString));
}

QVariant orNull(const QDateTime& moment)
{
    // An invalid moment, the mark of a note never transmitted, is written as NULL.
    return moment.isValid() ? QVariant(moment) : QVariant(QMetaType(QMetaType::QDateTime));
}

// Qt binds a null QString as NULL; a text column the service sets "empty" holds ''.
QString textOf(const QString& value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

NFSeNote noteFrom(const QSqlQuery& q)
{
    NFSeNote n;
    n.id = q.value(QStringLiteral("id")).toInt();
    n.fk_empresa = q.value(QStringLiteral("fk_empresa")).toInt();
    n.numero_rps = q.value(QStringLiteral("numero_rps")).toString();
    n.serie_rps = q.value(QStringLiteral("serie_rps")).toString();
    const QVariant moment = q.value(QStringLiteral("data_emissao"));
    // NULL stays an invalid QDateTime, which orNull writes back as NULL on the next store.
    n.data_emissao = moment.isNull() ? QDateTime() : moment.toDateTime();
    n.valor_servico = money(q.value(QStringLiteral("valor_servico")));
    n.situacao = q.value(QStringLiteral("situacao")).toString();
    n.protocolo = q.value(QStringLiteral("protocolo")).toString();
    n.chave_acesso = q.value(QStringLiteral("chave_acesso")).toString();
    n.xml_autorizado = q.value(QStringLiteral("xml_autorizado")).toString();
    n.mensagem_erro = q.value(QStringLiteral("mensagem_erro")).toString();
    // NULL stays nullopt instead of the 0 that toInt gives.
    n.tipo_ambiente = number(q.value(QStringLiteral("tipo_ambiente")));
    return n;
}

} // namespace

namespace NFSeRecords {

std::vector<NFSeCustomer> customers(RowSet& companies)
{
    std::vector<NFSeCustomer> out;
    out.reserve(static_cast<std::size_t>(companies.rowCount()));
    for (int row = 0; row < companies.rowCount(); ++row)
        out.push_back(NFSeCustomer::fromRecord(companies.record(row)));
    return out;
}

std::optional<NFSeCustomer> customer(DbConnection& db, int codigo)
{
    QSqlQuery q = db.select(QStringLiteral("SELECT * FROM empresa WHERE codigo = :codigo"),
                            {{QStringLiteral(":codigo"), codigo}});
    // No company of that codigo gives nullopt.
    if (!q.next())
        return std::nullopt;
    return NFSeCustomer::fromRecord(q.record());
}

std::optional<NFSeNote> note(DbConnection& db, int id)
{
    QSqlQuery q = db.select(QStringLiteral("SELECT * FROM nfse_emitidas WHERE id = :id"), {{QStringLiteral(":id"), id}});
    if (!q.next())
        return std::nullopt;
    return noteFrom(q);
}

QString noteLabel(const NFSeNote& n)
{
    QString numero;
    // The number stands only in the note the city returned (a failed note keeps its RPS).
    TNotasFiscais notas;
    // Blank XML, XML that fails to load or XML holding no note leave numero empty, so the label
    // falls back to the RPS.
    if (!n.xml_autorizado.trimmed().isEmpty() && notas.LoadFromString(n.xml_autorizado) && notas.Count() > 0)
        numero = notas.Items(0).Numero.trimmed();
    const QString rps = n.numero_rps.trimmed().isEmpty() ? QString() : QStringLiteral("RPS ") + n.numero_rps.trimmed();
    // Examples: no number and RPS 123 give "RPS 123"; neither gives the not-yet-transmitted text;
    // number 45 and RPS 123 give "NFS-e 45, RPS 123"; number 45 alone gives "NFS-e 45".
    if (numero.isEmpty())
        return rps.isEmpty() ? QStringLiteral("nota ainda não transmitida") : rps;
    return rps.isEmpty() ? QStringLiteral("NFS-e ") + numero : QStringLiteral("NFS-e %1, %2").arg(numero, rps);
}

std::vector<NFSeItem> items(DbConnection& db, int fkNfse)
{
    QSqlQuery q = db.select(QStringLiteral("SELECT * FROM nfse_servicos_itens WHERE fk_nfse = :id ORDER BY id"),
                            {{QStringLiteral(":id"), fkNfse}});
    std::vector<NFSeItem> out;
    while (q.next()) {
        NFSeItem i;
        i.id = q.value(QStringLiteral("id")).toInt();
        i.fk_nfse = q.value(QStringLiteral("fk_nfse")).toInt();
        i.codigo_servico = q.value(QStringLiteral("codigo_servico")).toString();
        i.discriminacao = q.value(QStringLiteral("discriminacao")).toString();
        i.quantidade = q.value(QStringLiteral("quantidade")).toDouble();
        i.valor_unitario = q.value(QStringLiteral("valor_unitario")).toString();
        // A NULL or blank total reads as a default Money, as the line's total is not optional.
        i.valor_total = money(q.value(QStringLiteral("valor_total"))).value_or(Money());
        i.aliquota_iss = q.value(QStringLiteral("aliquota_iss")).toDouble();
        i.valor_iss = q.value(QStringLiteral("valor_iss")).toString();
        out.push_back(std::move(i));
    }
    return out;
}

int nextNoteId(DbConnection& db)
{
    // The sequence's next value, read from its one column and narrowed to int.
    return db.scalar(QStringLiteral("SELECT NEXTVAL(seq_nfse) AS NovoID")).toInt();
}

// The id comes from the caller (nextNoteId); text columns go through textOf, so they hold '' and
// never NULL, while moment, value and environment may be NULL.
void insertNote(DbConnection& db, const NFSeNote& n)
{
    db.exec(QStringLiteral("INSERT INTO nfse_emitidas (id, fk_empresa, numero_rps, serie_rps, data_emissao, "
                           "valor_servico, situacao, protocolo, chave_acesso, xml_autorizado, mensagem_erro, "
                           "tipo_ambiente) VALUES (:id, :fk_empresa, :numero_rps, :serie_rps, :data_emissao, "
                           ":valor_servico, :situacao, :protocolo, :chave_acesso, :xml, :mensagem_erro, :ambiente)"),
            {{QStringLiteral(":id"), n.id},
             {QStringLiteral(":fk_empresa"), n.fk_empresa},
             {QStringLiteral(":numero_rps"), textOf(n.numero_rps)},
             {QStringLiteral(":serie_rps"), textOf(n.serie_rps)},
             {QStringLiteral(":data_emissao"), orNull(n.data_emissao)},
             {QStringLiteral(":valor_servico"), orNull(n.valor_servico)},
             {QStringLiteral(":situacao"), textOf(n.situacao)},
             {QStringLiteral(":protocolo"), textOf(n.protocolo)},
             {QStringLiteral(":chave_acesso"), textOf(n.chave_acesso)},
             {QStringLiteral(":xml"), textOf(n.xml_autorizado)},
             {QStringLiteral(":mensagem_erro"), textOf(n.mensagem_erro)},
             {QStringLiteral(":ambiente"), orNull(n.tipo_ambiente)}});
}

void insertItem(DbConnection& db, NFSeItem& i)
{
    // db.insert's return is taken as the new line's id and narrowed to int; the id column is not
    // in the insert.
    i.id = static_cast<int>(db.insert(
        QStringLiteral("INSERT INTO nfse_servicos_itens (fk_nfse, codigo_servico, discriminacao, quantidade, "
                       "valor_unitario, valor_total, aliquota_iss, valor_iss) VALUES (:fk_nfse, :codigo, "
                       ":discriminacao, :quantidade, :unitario, :total, :aliquota, :iss)"),
        {{QStringLiteral(":fk_nfse"), i.fk_nfse},
         {QStringLiteral(":codigo"), textOf(i.codigo_servico)},
         {QStringLiteral(":discriminacao"), textOf(i.discriminacao)},
         {QStringLiteral(":quantidade"), i.quantidade},
         {QStringLiteral(":unitario"), textOf(i.valor_unitario)},
         {QStringLiteral(":total"), i.valor_total.wire()},
         {QStringLiteral(":aliquota"), i.aliquota_iss},
         {QStringLiteral(":iss"), textOf(i.valor_iss)}}));
}

void storeTransmission(DbConnection& db, const NFSeNote& n)
{
    // Keyed by id; fk_empresa is never rewritten here.
    db.exec(QStringLiteral("UPDATE nfse_emitidas SET numero_rps = :numero_rps, serie_rps = :serie_rps, "
                           "data_emissao = :data_emissao, valor_servico = :valor_servico, xml_autorizado = :xml, "
                           "tipo_ambiente = :ambiente, situacao = :situacao, mensagem_erro = :mensagem_erro, "
                           "protocolo = :protocolo, chave_acesso = :chave_acesso WHERE id = :id"),
            {{QStringLiteral(":numero_rps"), textOf(n.numero_rps)},
             {QStringLiteral(":serie_rps"), textOf(n.serie_rps)},
             {QStringLiteral(":data_emissao"), orNull(n.data_emissao)},
             {QStringLiteral(":valor_servico"), orNull(n.valor_servico)},
             {QStringLiteral(":xml"), textOf(n.xml_autorizado)},
             {QStringLiteral(":ambiente"), orNull(n.tipo_ambiente)},
             {QStringLiteral(":situacao"), textOf(n.situacao)},
             {QStringLiteral(":mensagem_erro"), textOf(n.mensagem_erro)},
             {QStringLiteral(":protocolo"), textOf(n.protocolo)},
             {QStringLiteral(":chave_acesso"), textOf(n.chave_acesso)},
             {QStringLiteral(":id"), n.id}});
}

void storeCancellation(DbConnection& db, const NFSeNote& n)
{
    // Only state and error text change; RPS, XML, protocol and the rest stay as stored.
    db.exec(QStringLiteral("UPDATE nfse_emitidas SET situacao = :situacao, mensagem_erro = :mensagem_erro "
                           "WHERE id = :id"),
            {{QStringLiteral(":situacao"), textOf(n.situacao)},
             {QStringLiteral(":mensagem_erro"), textOf(n.mensagem_erro)},
             {QStringLiteral(":id"), n.id}});
}

void clearMark(DbConnection& db, int codigo)
{
    db.exec(QStringLiteral("UPDATE empresa SET selecao = 'N' WHERE codigo = :codigo"),
            {{QStringLiteral(":codigo"), codigo}});
}

void completeStoredNote(DbConnection& db, TNFSe& note, int noteId)
{
    TEndereco& address = note.Tomador.Endereco;
    // A name already present is kept; only a blank one is looked up.
    if (!address.xMunicipio.trimmed().isEmpty())
        return;
    const QString code = address.CodigoMunicipio.trimmed();
    // The note's own customer first: its row named the city on the first print, also
    // for a note that went without the city's code. Another code now means the row
    // moved to another city since; the code then decides.
    QVariant name = db.scalar(QStringLiteral("SELECT e.cidade FROM nfse_emitidas ne JOIN empresa e ON e.codigo ="
                                             " ne.fk_empresa WHERE ne.id = :id AND TRIM(e.cidade) <> '' AND"
                                             " (:semCodigo OR TRIM(COALESCE(e.codibge, '')) = :codigo)"),
                              {{QStringLiteral(":id"), noteId},
                               {QStringLiteral(":semCodigo"), code.isEmpty()},
                               {QStringLiteral(":codigo"), code}});
    // Second try only with a code: the first company, by codigo, of that code with a non-blank
    // city. Example: the customer's codibge no longer matches the code, so the first query found
    // nothing and this one names the city; with no code and a blank customer city nothing more is
    // looked up.
    if (!name.isValid() && !code.isEmpty())
        name = db.scalar(QStringLiteral("SELECT cidade FROM empresa WHERE codibge = :codigo AND "
                                        "TRIM(cidade) <> '' ORDER BY codigo LIMIT 1"),
                         {{QStringLiteral(":codigo"), code}});
    // When neither query found a name this is invalid, and xMunicipio stays blank.
    if (name.isValid())
        address.xMunicipio = name.toString();
}

std::optional<BatchCandidate> batchCandidate(DbConnection& db, int codigo, const ResellerScope* scope,
                                             const QDateTime& month)
{
    // One read per company of a batch (on the statement kept prepared): the row and the
    // batch note of this month the city never issued, if any.
    QString sql = QStringLiteral(
        "SELECT e.*, (SELECT ne.id FROM nfse_emitidas ne WHERE ne.fk_empresa = e.codigo AND ne.situacao = 'ERRO' "
        "AND CHAR_LENGTH(ne.numero_rps) > 12 AND ne.data_emissao >= :inicio AND ne.data_emissao < :fim "
        "AND NOT EXISTS (SELECT 1 FROM chamada_externa c WHERE c.fk_nfse = ne.id AND c.tipo = 'NFSE_EMISSAO' "
        "AND c.estado IN ('PENDENTE', 'FEITA')) ORDER BY ne.id DESC LIMIT 1) AS nfse_reutilizavel "
        "FROM empresa e WHERE e.codigo = :codigo AND e.selecao = 'S' AND e.vlmensal > 0");
    // Bounds of the batch month: any moment in it gives its first day at midnight, and :fim is the
    // first day of the next month, excluded by <.
    const QDate first(month.date().year(), month.date().month(), 1);
    SqlParams params{{QStringLiteral(":codigo"), codigo},
                     {QStringLiteral(":inicio"), QDateTime(first, QTime(0, 0))},
                     {QStringLiteral(":fim"), QDateTime(first.addMonths(1), QTime(0, 0))}};
    // Without a scope every reseller's company qualifies; with one, restrict is given the query,
    // its parameters and the column e.cnpj_representante.
    if (scope)
        scope->restrict(sql, params, QStringLiteral("e.cnpj_representante"));
    const std::vector<QSqlRecord> found = db.records(sql, params);
    // No row means the company no longer meets a condition of the query: marked 'S', fee above
    // zero, within scope.
    if (found.empty())
        return std::nullopt;
    BatchCandidate candidate{NFSeCustomer::fromRecord(found.front()), std::nullopt};
    // The newest ERRO note of the month whose RPS has more than 12 characters and no emission call
    // PENDENTE or FEITA; NULL when none, so reusableNote stays empty.
    if (const QVariant reusable = found.front().value(QStringLiteral("nfse_reutilizavel")); !reusable.isNull())
        candidate.reusableNote = reusable.toInt();
    return candidate;
}

bool isBatchRps(const QString& numero)
{
    // Example: a 12-character stamp alone is a single transmission's; the stamp plus count 0 has
    // 13 characters and counts as a batch's.
    return numero.trimmed().size() > 12;
}

QString reserveRps(DbConnection& db, const QDateTime& moment, std::optional<int> batchCount, const QString& tomador,
                   std::optional<Money> valor)
{
    // tsNumeroRps allows 15 digits: the 12 of the stamp and at most 3 of the count.
    constexpr int largestCount = 999;
    QDateTime stamp = moment;
    // A single transmission never uses count; only its stamp moves.
    int count = batchCount.value_or(0);
    for (int attempt = 0; attempt < 10000; ++attempt) {
        // Example: count 999 taken makes 1000, so the stamp moves one second on and counting
        // restarts at 0.
        if (count > largestCount) {
            stamp = stamp.addSecs(1);
            count = 0;
        }
        QString numero = stamp.toString(QStringLiteral("yyMMddHHmmss"));
        // The count is not zero-padded: count 7 adds one digit, count 120 three, giving 13 to 15
        // characters.
        if (batchCount)
            numero += QString::number(count);
        // One statement: of two consoles inserting the same number, one gets 0 rows.
        if (db.exec(QStringLiteral("INSERT IGNORE INTO rps_reservado (numero, tomador, valor) VALUES (:numero, "
                                   ":tomador, :valor)"),
                    {{QStringLiteral(":numero"), numero},
                     {QStringLiteral(":tomador"), BrFormat::digits(tomador).left(14)},
                     {QStringLiteral(":valor"), orNull(valor)}}) == 1)
            return numero;
        // The insert took no row, so the number exists: a batch tries the next count at the same
        // second, a single number the next second.
        if (batchCount)
            ++count;
        else
            stamp = stamp.addSecs(1);
    }
    // After 10000 tries nothing was reserved; the moment asked for goes as the error's detail.
    throw DbError(QStringLiteral("Não foi possível reservar um número de RPS."), moment.toString(Qt::ISODate));
}

std::optional<ReservedRps> reservedRps(DbConnection& db, const QString& numero)
{
    QSqlQuery q = db.select(QStringLiteral("SELECT tomador, valor FROM rps_reservado WHERE numero = :numero"),
                            {{QStringLiteral(":numero"), numero}});
    if (!q.next())
        return std::nullopt;
    // A NULL or blank valor gives nullopt; a NULL tomador gives empty text.
    return ReservedRps{q.value(0).toString(), money(q.value(1))};
}

std::optional<NFSeNote> authorisedOfSameValue(DbConnection& db, int codigo, Money value, const QDateTime& moment,
                                              int except)
{
    const QDate first(moment.date().year(), moment.date().month(), 1);
    // Latest first, so of several matches the highest id is returned; except leaves out the note
    // of that id.
    QSqlQuery q = db.select(QStringLiteral("SELECT * FROM nfse_emitidas WHERE fk_empresa = :codigo AND situacao = "
                                           "'AUTORIZADA' AND valor_servico = :valor AND data_emissao >= :inicio AND "
                                           "data_emissao < :fim AND id <> :id ORDER BY id DESC LIMIT 1"),
                            {{QStringLiteral(":codigo"), codigo},
                             {QStringLiteral(":valor"), value.wire()},
                             {QStringLiteral(":inicio"), QDateTime(first, QTime(0, 0))},
                             {QStringLiteral(":fim"), QDateTime(first.addMonths(1), QTime(0, 0))},
                             {QStringLiteral(":id"), except}});
    if (!q.next())
        return std::nullopt;
    return noteFrom(q);
}

void releaseRps(DbConnection& db, qint64 callId, const QString& numero)
{
    // Runs before the reservation goes. Only the named call, and only while it is RECUSADA and
    // still references numero, gets '/' and its own id appended: numero N on call 42 becomes
    // "N/42", so no call references N any more.
    db.exec(QStringLiteral("UPDATE chamada_externa SET referencia = CONCAT(referencia, '/', id) WHERE id = :id AND "
                           "estado = 'RECUSADA' AND referencia = :numero"),
            {{QStringLiteral(":id"), callId}, {QStringLiteral(":numero"), numero}});
    // Deleting the reservation lets a later reserveRps insert N again.
    db.exec(QStringLiteral("DELETE FROM rps_reservado WHERE numero = :numero"), {{QStringLiteral(":numero"), numero}});
}

bool holdsAnotherNote(DbConnection& db, int id, const QString& numero)
{
    // Looks only at row id; true only when its RPS differs from numero and it is AUTORIZADA or
    // CANCELADA, or an emission call referencing its RPS is PENDENTE, FEITA or DUPLICADA.
    return db.scalar(QStringLiteral("SELECT COUNT(*) FROM nfse_emitidas ne WHERE ne.id = :id AND ne.numero_rps <> :numero "
                                    "AND (ne.situacao IN ('AUTORIZADA', 'CANCELADA') OR EXISTS (SELECT 1 FROM "
                                    "chamada_externa c WHERE c.tipo = 'NFSE_EMISSAO' AND c.referencia = ne.numero_rps "
                                    "AND c.estado IN ('PENDENTE', 'FEITA', 'DUPLICADA')))"),
                     {{QStringLiteral(":id"), id}, {QStringLiteral(":numero"), numero}})
               .toInt() > 0;
}

void replaceItems(DbConnection& db, NFSeItem& line)
{
    // Every line of the note goes first, so the note ends with this one line, whose id insertItem
    // sets.
    db.exec(QStringLiteral("DELETE FROM nfse_servicos_itens WHERE fk_nfse = :id"), {{QStringLiteral(":id"), line.fk_nfse}});
    insertItem(db, line);
}

} // namespace NFSeRecords
