#pragma once
// The rules of the note list: its statement from the search text, the state filter and
// the reseller scope; its rows with the in-memory selection mark; the reading of one
// note for an action (by id, inside the scope, the XML only then); and the checks of
// "Alterar" and "Cancelar". Every value reaches SQL bound. Throws DbError, and Error
// when a note is not (or no longer) within reach.
#include "connection/DbConnection.h"
#include "rules/CompanyList.h"

#include <QAbstractTableModel>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

namespace NFSeList {

// Positions of the state list "Situação".
enum class Situacao { Todos = 0, Autorizadas = 1, Erro = 2, Canceladas = 3 };

// The grid's statement. drafts ("DIGITACAO") match no state but Todos; notes never
// transmitted (no date) come last.
Statement listStatement(const QString& busca, Situacao situacao, const ResellerScope& scope);

// One note as an action needs it, read anew from the database.
struct Note {
    int id = 0;
    int fk_empresa = 0;
    QString razao;
    QString email;
    QString numero_rps;
    QString situacao;
    QString xml_autorizado;  // only when asked for
    std::optional<int> tipo_ambiente;
    bool operator==(const Note&) const = default;
};

// The note of that id when its company is in the scope; else Error "NFS-e não
// encontrada.", so a row listed before a change of scope or a deletion reaches nothing.
Note readNote(DbConnection& db, const ResellerScope& scope, int id, bool withXml);

// "Alterar" opens notes in "DIGITACAO" or "ERRO", blanks and case aside.
bool mayEdit(const QString& situacao);
inline const QString notEditableMessage =
    QStringLiteral("Apenas notas em DIGITAÇÃO ou com ERRO podem ser alteradas.");

// "Cancelar": a note stored exactly as "CANCELADA" stops with alreadyCancelledMessage.
bool isCancelled(const QString& situacao);
inline const QString alreadyCancelledMessage = QStringLiteral("Esta nota já consta como cancelada.");
inline const QString cancelTitle = QStringLiteral("Cancelamento");
inline const QString cancelDefault = QStringLiteral("2");
QString cancelPrompt();  // the five reason codes, one per line (CR LF)
inline const QString cancelConfirmation = QStringLiteral("Confirma o cancelamento?");
// The code handed to the service: the answer trimmed; none when that is empty.
std::optional<QString> cancelReason(const QString& answer);

} // namespace NFSeList

// One row of the list.
struct NFSeListRow {
    bool selec_virtual = false;  // the grid's mark, never written to the database
    int id = 0;
    int fk_empresa = 0;
    QString razao;
    QString numero_rps;
    QString serie_rps;
    QDateTime data_emissao;
    QString valor_servico;  // decimal text as stored, empty when null
    QString situacao;
    QString protocolo;
    QString chave_acesso;
    std::optional<int> tipo_ambiente;
    QString pendente;  // reference of a call to the city still unanswered; empty: none
    bool operator==(const NFSeListRow&) const = default;
};

// The grid's rows. Column 0 is the check box of the mark; the others show the
// formatted values (Qt::EditRole keeps the raw ones).
class NFSeListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        Selecione, CodSeq, Cliente, Razao, NumRps, SerieRps, DataEmissao, ValorServico, Situacao, Protocolo,
        ChaveAcesso, TipoAmbiente, ColumnCount
    };

    explicit NFSeListModel(QObject* parent = nullptr);

    // Replaces the rows (marks cleared); on a failure the rows stay as they were.
    void load(DbConnection& db, const Statement& statement);
    // Reads the row of that id again (inside the scope), keeping its mark; a row
    // the scope no longer reaches keeps what it showed.
    void reloadRow(DbConnection& db, const ResellerScope& scope, int id);

    const std::vector<NFSeListRow>& rows() const { return m_rows; }
    void setMark(int row, bool marked);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<NFSeListRow> m_rows;
};
