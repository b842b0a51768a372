#pragma once
// The rows of the NFS-e tables as plain values, and the statements that read and
// write them: the note (nfse_emitidas), its service lines (nfse_servicos_itens) and
// the customer of a note (an empresa row). Windows hold a note as an NFSeNote while
// they edit it; the NFS-e service stores its results through these statements.
// Every failure throws DbError.
#include "NFSeNota.h"
#include "connection/DbConnection.h"
#include "core/Money.h"
#include "rules/BillingCompany.h"

#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

class RowSet;
class QSqlRecord;

struct NFSeNote {
    int id = 0;
    int fk_empresa = 0;
    QString numero_rps;
    QString serie_rps;
    QDateTime data_emissao;                 // invalid: never transmitted (NULL)
    std::optional<Money> valor_servico;
    QString situacao;                       // "DIGITACAO", "AUTORIZADA", "ERRO", "CANCELADA"
    QString protocolo;
    QString chave_acesso;
    QString xml_autorizado;
    QString mensagem_erro;
    std::optional<int> tipo_ambiente;       // 1 production, 2 homologation
    bool operator==(const NFSeNote&) const = default;
};

struct NFSeItem {
    int id = 0;
    int fk_nfse = 0;
    QString codigo_servico;
    QString discriminacao;
    double quantidade = 1;
    QString valor_unitario;   // exact decimal text, as the column holds it
    Money valor_total;
    double aliquota_iss = 5;
    QString valor_iss;        // exact decimal text
    bool operator==(const NFSeItem&) const = default;
};

// The company a note is issued to: a row of the company list or of SELECT * FROM
// empresa, read as the boleto runs read it.
using NFSeCustomer = CompanyRow;

namespace NFSeRecords {

// Every row of the model, fetched to the end first (the list may still hold rows the
// view never asked for).
std::vector<NFSeCustomer> customers(RowSet& companies);
std::optional<NFSeCustomer> customer(DbConnection& db, int codigo);

std::optional<NFSeNote> note(DbConnection& db, int id);
// How messages name a note: by its RPS and, once the city numbered it, by its NFS-e
// number ("NFS-e 45, RPS 260315093012"); the row's id is no number of the note.
QString noteLabel(const NFSeNote& note);
std::vector<NFSeItem> items(DbConnection& db, int fkNfse);  // in id order

// SELECT NEXTVAL(seq_nfse): the id of a new note, never handed out twice.
int nextNoteId(DbConnection& db);

void insertNote(DbConnection& db, const NFSeNote& note);
// Sets item.id from the insert itself.
void insertItem(DbConnection& db, NFSeItem& item);

// What a transmission rewrites: RPS number and series, moment, value, XML,
// environment, state, error text, protocol and verification code.
void storeTransmission(DbConnection& db, const NFSeNote& note);
// What a cancellation changes: state and error text.
void storeCancellation(DbConnection& db, const NFSeNote& note);

// The company's batch mark ("N"), once its own note is stored.
void clearMark(DbConnection& db, int codigo);

// A note read back from its stored XML (row noteId), completed with what the message
// never carries and its first print showed: the taker's city name, from the note's own
// customer (also when the note went without the city's code), else from the companies
// of that city code. So a reprint prints what the first print printed.
void completeStoredNote(DbConnection& db, TNFSe& note, int noteId);

// A company still to be issued by the batch, as stored, and the note of an earlier batch
// of the same month that the city never issued (an "ERRO" row whose calls all ended
// without a note): the batch sends its note again under that row rather than leave it
// behind as a second note to transmit.
struct BatchCandidate {
    NFSeCustomer company;
    std::optional<int> reusableNote;
};

// The company as stored when it is still a candidate of the batch (marked "S", a
// monthly fee above zero, within scope when one is given); nullopt otherwise. The list
// in memory only proposes candidates: another console may have issued meanwhile.
// month: any moment of the batch's month.
std::optional<BatchCandidate> batchCandidate(DbConnection& db, int codigo, const class ResellerScope* scope,
                                             const QDateTime& month);

// Whether an RPS number is a batch's: the batch adds its count to the 12 digits of the
// moment, a single transmission sends the 12 alone.
bool isBatchRps(const QString& numero);

// A new RPS number reserved for good in rps_reservado: stamp "YYMMDDHHNNSS" followed,
// in a batch, by the count of notes authorised so far. A number another console took is
// passed over (the next count, or, past three digits or for a single transmission, the
// next second), so every number is unique and at most 15 digits long. The taker's
// document and the value to be sent are kept with it.
QString reserveRps(DbConnection& db, const QDateTime& moment, std::optional<int> batchCount,
                   const QString& tomador = {}, std::optional<Money> valor = std::nullopt);

// A number the city plainly refused (nothing was issued under it) handed back, so the
// batch's next note may take it, as its count did not advance: the reservation goes,
// and the refused call's reference (callId, the RECUSADA row) gets its id appended so
// the number can be recorded again.
void releaseRps(DbConnection& db, qint64 callId, const QString& numero);

// What was sent under an RPS number, as reserveRps kept it (empty for numbers reserved
// before the taker and value were kept).
struct ReservedRps {
    QString tomador;              // digits
    std::optional<Money> valor;
};
std::optional<ReservedRps> reservedRps(DbConnection& db, const QString& numero);

// The company's latest authorised note of the month of moment with that value, other
// than note except: what a second transmission of the same note would duplicate.
std::optional<NFSeNote> authorisedOfSameValue(DbConnection& db, int codigo, Money value, const QDateTime& moment,
                                              int except);

// Whether row id now holds a note other than the one of RPS numero that may exist at the
// city (authorised or cancelled, or sent under a call not taken as never made): a late
// answer of numero must then not be stored over it.
bool holdsAnotherNote(DbConnection& db, int id, const QString& numero);

// The service lines of a note replaced by one line (a batch note sent again under an
// earlier row); sets line.id.
void replaceItems(DbConnection& db, NFSeItem& line);

} // namespace NFSeRecords
