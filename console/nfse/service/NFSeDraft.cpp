/*
 * Holds the draft editor's model: Decimal4's text forms, a new line's computed values, and
 * NFSeDraft's load, edit and save cycle over nfse_emitidas and nfse_servicos_itens. load() reads
 * the note through a join on empresa limited by the reseller scope, then its lines in id order and
 * its oldest pending city call, and resets what is pending. Edits change memory only, after
 * refusing a note whose situacao may not change, and note stored ids in m_deleted and m_updated.
 * save() writes the note and those changes in one transaction and then reloads, so new lines get
 * their ids and the pending lists empty.
 */
#include "NFSeDraft.h"

#include "NFSeList.h"
#include "core/BrFormat.h"
#include "core/Errors.h"

#include <QSqlQuery>
#include <QSqlRecord>

#include <algorithm>

namespace {

// Lets the scope add its condition on column to both the SQL and its parameters, so every empresa
// query here stays within the reseller's companies.
void addScope(Statement& s, const ResellerScope& scope, const QString& column)
{
    scope.restrict(s.sql, s.params, column);
}

// Decimal columns come back as text (HighPrecision), DOUBLE ones as the server writes
// them; a null reads as zero.
Decimal4 decimalOf(const QVariant& value)
{
    return value.isNull() ? Decimal4() : Decimal4::fromWire(value.toString());
}

// A row found means the company exists and passes the scope; no row leaves the scalar invalid.
bool isInScope(DbConnection& db, const ResellerScope& scope, int codigo)
{
    Statement s{QStringLiteral("SELECT codigo FROM empresa WHERE codigo = :codigo"),
                {{QStringLiteral(":codigo"), codigo}}};
    addScope(s, scope, QStringLiteral("cnpj_representante"));
    return db.scalar(s.sql, s.params).isValid();
}

// The five numeric columns as wire text, shared by save()'s UPDATE and INSERT; callers add :id and
// :fk_nfse and, for an insert, the code and description.
SqlParams lineParams(const NFSeDraftLine& line)
{
    return {{QStringLiteral(":quantidade"), line.quantidade.wire()},
            {QStringLiteral(":valor_unitario"), line.valor_unitario.wire()},
            {QStringLiteral(":valor_total"), line.valor_total.wire()},
            {QStringLiteral(":aliquota_iss"), line.aliquota_iss.wire()},
            {QStringLiteral(":valor_iss"), line.valor_iss.wire()}};
}

} // namespace

// Units are ten-thousandths, so "1,5" becomes 15000.
Decimal4 Decimal4::parse(const QString& input)
{
    return Decimal4(Money::parseUnits(input, 4));
}

Decimal4 Decimal4::fromWire(const QString& input)
{
    return Decimal4(Money::wireUnits(input, 4));
}

QString Decimal4::wire() const
{
    return Money::unitsWire(m_units, 4);
}

QString Decimal4::text(int decimals) const
{
    // Formats from the same "1234.5678" text the statements take.
    return BrFormat::decimalText(wire(), decimals, true);
}

// Example: quantity 3 (30000 units) at 33,33 (333300 units) gives 333300 × 30000 / 1 000 000 =
// 9999 cents, a total of 99,99, and an ISS of 9999 × 5 = 49995 units, 4,9995.
NFSeDraftLine NFSeDraftLine::make(const QString& codigo, const QString& descricao, Decimal4 quantidade, Decimal4 valor)
{
    NFSeDraftLine line;
    line.codigo_servico = codigo;
    line.discriminacao = descricao;
    line.quantidade = quantidade;
    line.valor_unitario = valor;
    // Both factors in ten-thousandths: their product is in 10^-8 reais, 10^6 of them a cent.
    line.valor_total = Money::fromCents(valor.units()).scaled(quantidade.units(), 1'000'000);
    // Rate 5 in ten-thousandths: 50000 units.
    line.aliquota_iss = Decimal4::fromUnits(5 * 10000);
    // total × 5 / 100 is exact in ten-thousandths: cents × 5.
    line.valor_iss = Decimal4::fromUnits(line.valor_total.cents() * 5);
    return line;
}

// The id is taken from the sequence now; m_stored stays false so the first save() inserts, and
// m_editing starts true so that save writes even a note without lines.
NFSeDraft NFSeDraft::create(DbConnection& db)
{
    NFSeDraft draft;
    draft.m_id = NFSeRecords::nextNoteId(db);
    draft.m_situacao = QStringLiteral("DIGITACAO");
    return draft;
}

// load() throws for a missing id and for a note whose company is outside the scope alike.
NFSeDraft NFSeDraft::open(DbConnection& db, const ResellerScope& scope, int id)
{
    NFSeDraft draft;
    draft.m_id = id;
    draft.load(db, scope);
    return draft;
}

// All three queries and the line conversions run before any member changes, so a throw leaves the
// draft as it was.
void NFSeDraft::load(DbConnection& db, const ResellerScope& scope)
{
    Statement s{QStringLiteral("SELECT ne.fk_empresa, ne.situacao FROM nfse_emitidas ne INNER JOIN empresa e"
                               " ON e.codigo = ne.fk_empresa WHERE ne.id = :id"),
                {{QStringLiteral(":id"), m_id}}};
    addScope(s, scope, QStringLiteral("e.cnpj_representante"));
    QSqlQuery note = db.select(s.sql, s.params);
    if (!note.next())
        throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(m_id));
    const int customer = note.value(0).toInt();
    const QString situacao = note.value(1).toString();

    std::vector<NFSeDraftLine> lines;
    // The lines need no scope of their own: the note's scoped read above already passed. Ordering
    // by id keeps the grid in insertion order.
    QSqlQuery q = db.select(QStringLiteral("SELECT id, codigo_servico, discriminacao, quantidade, valor_unitario,"
                                           " valor_total, aliquota_iss, valor_iss FROM nfse_servicos_itens"
                                           " WHERE fk_nfse = :id ORDER BY id"),
                            {{QStringLiteral(":id"), m_id}});
    while (q.next()) {
        NFSeDraftLine line;
        line.id = q.value(0).toInt();
        line.codigo_servico = q.value(1).toString();
        line.discriminacao = q.value(2).toString();
        line.quantidade = decimalOf(q.value(3));
        line.valor_unitario = decimalOf(q.value(4));
        line.valor_total = Money::fromWire(q.value(5).toString());
        line.aliquota_iss = decimalOf(q.value(6));
        line.valor_iss = decimalOf(q.value(7));
        lines.push_back(std::move(line));
    }
    // A transmission or cancellation whose answer never came: said on the editor's
    // status line, so nobody sends it again on a guess.
    QSqlQuery call = db.select(QStringLiteral("SELECT tipo, referencia FROM chamada_externa WHERE fk_nfse = :id AND"
                                              " estado = 'PENDENTE' ORDER BY id LIMIT 1"),
                               {{QStringLiteral(":id"), m_id}});
    // Only the oldest pending call is shown; its type picks the RPS wording for an emission and
    // the cancellation wording otherwise.
    m_pendingCall.clear();
    if (call.next())
        m_pendingCall = QStringLiteral("Sem resposta da prefeitura para %1: ela será consultada na prefeitura antes de "
                                       "qualquer novo envio.")
                            .arg(call.value(0).toString() == QLatin1String("NFSE_EMISSAO")
                                     ? QStringLiteral("o RPS ") + call.value(1).toString()
                                     : QStringLiteral("o cancelamento da NFS-e ") + call.value(1).toString());
    // The draft now mirrors the store: m_stored makes the next save update instead of insert, and
    // nothing is pending.
    m_customer = customer;
    m_situacao = situacao;
    m_lines = std::move(lines);
    m_stored = true;
    m_editing = false;
    m_linesChanged = false;
    m_deleted.clear();
    m_updated.clear();
}

void NFSeDraft::setCustomer(int codigo)
{
    // Marks the note as edited so save() writes its header even when no line changed.
    refuseUnlessChangeable();
    m_customer = codigo;
    m_editing = true;
}

void NFSeDraft::addLine(const NFSeDraftLine& line)
{
    refuseUnlessChangeable();
    NFSeDraftLine added = line;
    // Dropping the id makes save() insert the line as a new row, even when it was copied from a
    // stored one.
    added.id.reset();
    m_lines.push_back(std::move(added));
    m_linesChanged = true;
}

void NFSeDraft::removeLine(size_t index)
{
    refuseUnlessChangeable();
    if (index >= m_lines.size())
        return;
    // A stored line is queued for deletion and taken off the updates; a line never saved simply
    // vanishes.
    if (const auto id = m_lines[index].id) {
        m_deleted.push_back(*id);
        std::erase(m_updated, *id);
    }
    m_lines.erase(m_lines.begin() + static_cast<std::ptrdiff_t>(index));
    m_linesChanged = true;
}

void NFSeDraft::setCell(size_t index, NFSeLineField field, const QString& text)
{
    refuseUnlessChangeable();
    if (index >= m_lines.size())
        return;
    NFSeDraftLine& line = m_lines[index];
    // Only the typed value changes; the total and ISS stay as they were.
    switch (field) {
    case NFSeLineField::Quantidade: line.quantidade = Decimal4::parse(text); break;
    case NFSeLineField::ValorUnitario: line.valor_unitario = Decimal4::parse(text); break;
    case NFSeLineField::ValorTotal: line.valor_total = Money::parse(text); break;
    case NFSeLineField::AliquotaIss: line.aliquota_iss = Decimal4::parse(text); break;
    case NFSeLineField::ValorIss: line.valor_iss = Decimal4::parse(text); break;
    }
    // Each stored id is recorded once; lines without an id need no record, since save() inserts
    // every one of them with its current values.
    if (line.id && std::find(m_updated.begin(), m_updated.end(), *line.id) == m_updated.end())
        m_updated.push_back(*line.id);
    m_linesChanged = true;
}

NFSeTotals NFSeDraft::totals() const
{
    // With no lines both sums stay zero; services add in cents, ISS in ten-thousandths.
    NFSeTotals sum;
    for (const NFSeDraftLine& line : m_lines) {
        sum.servicos += line.valor_total;
        sum.iss = sum.iss + line.valor_iss;
    }
    return sum;
}

bool NFSeDraft::mayTransmit() const
{
    // m_editing is false only after a load, which every save ends with, so a new draft or a
    // changed customer must be saved before transmitting.
    return m_stored && !m_editing && m_id > 0 && NFSeList::mayEdit(m_situacao);
}

bool NFSeDraft::mayChange() const
{
    return NFSeList::mayEdit(m_situacao);
}

void NFSeDraft::refuseUnlessChangeable() const
{
    if (!mayChange())
        throw ValidationError(NFSeList::notEditableMessage);
}

void NFSeDraft::save(DbConnection& db, const ResellerScope& scope)
{
    // Nothing to write returns before any check or query, even without a customer.
    if (!m_editing && !m_linesChanged)
        return;
    if (!m_customer)
        throw ValidationError(noCustomerMessage);
    // The note's value comes from the lines in memory, pending changes included.
    const QString valor = totals().servicos.wire();

    Transaction transaction(db);
    if (!isInScope(db, scope, *m_customer))
        throw Error(QStringLiteral("Cliente não encontrado."), QStringLiteral("empresa.codigo %1").arg(*m_customer));
    if (m_stored) {
        // Locked, so a transmission from another console cannot slip between the
        // check and the writes; a note it already authorised is left alone.
        Statement s{QStringLiteral("SELECT ne.situacao FROM nfse_emitidas ne INNER JOIN empresa e"
                                   " ON e.codigo = ne.fk_empresa WHERE ne.id = :id"),
                    {{QStringLiteral(":id"), m_id}}};
        addScope(s, scope, QStringLiteral("e.cnpj_representante"));
        // Appended after the scope's condition so the lock clause ends the statement.
        s.sql += QStringLiteral(" FOR UPDATE");
        const QVariant stored = db.scalar(s.sql, s.params);
        if (!stored.isValid())
            throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(m_id));
        // The in-memory situacao may be stale; this locked read of the stored one decides.
        if (!NFSeList::mayEdit(stored.toString()))
            throw Error(NFSeList::notEditableMessage);
        db.exec(QStringLiteral("UPDATE nfse_emitidas SET fk_empresa = :fk_empresa, valor_servico = :valor"
                               " WHERE id = :id"),
                {{QStringLiteral(":fk_empresa"), *m_customer}, {QStringLiteral(":valor"), valor},
                 {QStringLiteral(":id"), m_id}});
    } else {
        // A first save stores the situacao set by create(), "DIGITACAO".
        db.exec(QStringLiteral("INSERT INTO nfse_emitidas (id, fk_empresa, valor_servico, situacao)"
                               " VALUES (:id, :fk_empresa, :valor, :situacao)"),
                {{QStringLiteral(":id"), m_id}, {QStringLiteral(":fk_empresa"), *m_customer},
                 {QStringLiteral(":valor"), valor}, {QStringLiteral(":situacao"), m_situacao}});
    }
    // Deletes run first; fk_nfse in each WHERE keeps deletes and updates to this note's lines.
    for (const int id : m_deleted)
        db.exec(QStringLiteral("DELETE FROM nfse_servicos_itens WHERE id = :id AND fk_nfse = :fk_nfse"),
                {{QStringLiteral(":id"), id}, {QStringLiteral(":fk_nfse"), m_id}});
    for (const NFSeDraftLine& line : m_lines) {
        // Stored lines not typed over are left as they are; a stored line's code and description
        // are never rewritten.
        if (line.id && std::find(m_updated.begin(), m_updated.end(), *line.id) != m_updated.end()) {
            SqlParams params = lineParams(line);
            params.emplace_back(QStringLiteral(":id"), *line.id);
            params.emplace_back(QStringLiteral(":fk_nfse"), m_id);
            db.exec(QStringLiteral("UPDATE nfse_servicos_itens SET quantidade = :quantidade, valor_unitario ="
                                   " :valor_unitario, valor_total = :valor_total, aliquota_iss = :aliquota_iss,"
                                   " valor_iss = :valor_iss WHERE id = :id AND fk_nfse = :fk_nfse"),
                    params);
        } else if (!line.id) {
            SqlParams params = lineParams(line);
            params.emplace_back(QStringLiteral(":fk_nfse"), m_id);
            params.emplace_back(QStringLiteral(":codigo_servico"), line.codigo_servico);
            params.emplace_back(QStringLiteral(":discriminacao"), line.discriminacao);
            db.exec(QStringLiteral("INSERT INTO nfse_servicos_itens (fk_nfse, codigo_servico, discriminacao,"
                                   " quantidade, valor_unitario, valor_total, aliquota_iss, valor_iss) VALUES"
                                   " (:fk_nfse, :codigo_servico, :discriminacao, :quantidade, :valor_unitario,"
                                   " :valor_total, :aliquota_iss, :valor_iss)"),
                    params);
        }
    }
    // A throw before this point leaves the transaction uncommitted.
    transaction.commit();
    // The stored lines with their new ids, as the next save must see them.
    load(db, scope);
}

void NFSeDraft::reload(DbConnection& db, const ResellerScope& scope)
{
    // load() clears m_deleted, m_updated and the changed flags, dropping unsaved edits.
    load(db, scope);
}

namespace NFSeCustomers {

Statement pickerStatement(const ResellerScope& scope)
{
    // The scope's condition joins this WHERE; ORDER BY is appended after it so the condition stays
    // inside the WHERE.
    Statement s{QStringLiteral("SELECT codigo, razao, fantasia, cnpj FROM empresa WHERE 1=1"), {}};
    addScope(s, scope, QStringLiteral("cnpj_representante"));
    s.sql += QStringLiteral(" ORDER BY razao, codigo");
    return s;
}

std::optional<NFSeCustomer> read(DbConnection& db, const ResellerScope& scope, int codigo)
{
    // The whole row, as fromRecord reads it; a missing or out-of-scope company yields nullopt
    // instead of an error, unlike open().
    Statement s{QStringLiteral("SELECT * FROM empresa WHERE codigo = :codigo"), {{QStringLiteral(":codigo"), codigo}}};
    addScope(s, scope, QStringLiteral("cnpj_representante"));
    QSqlQuery q = db.select(s.sql, s.params);
    if (!q.next())
        return std::nullopt;
    return NFSeCustomer::fromRecord(q.record());
}

} // namespace NFSeCustomers
