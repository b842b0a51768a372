#pragma once
// The note the draft editor composes: its customer, its service lines kept pending
// until save() writes them, the totals and whether it may be transmitted. save()
// writes the note and its pending lines in one transaction (a failure writes
// neither) and sets valor_servico to the sum of the lines. Reaches only notes and
// companies in the reseller scope. Throws DbError, ValidationError and Error with the
// user's text.
#include "NFSeRecords.h"
#include "connection/DbConnection.h"
#include "core/Money.h"
#include "rules/CompanyList.h"

#include <QString>

#include <compare>
#include <cstdint>
#include <optional>
#include <vector>

// Quantities, unit values, rates and a line's ISS keep four decimals, as their
// columns do: a line of 33,33 has an ISS of 1,6665, and three of them 4,9995.
// Amounts in cents (a line's total, the note's value) are Money.
class Decimal4 {
public:
    constexpr Decimal4() = default;
    static constexpr Decimal4 fromUnits(std::int64_t tenThousandths) { return Decimal4(tenThousandths); }
    static constexpr Decimal4 fromMoney(Money m) { return Decimal4(m.cents() * 100); }
    // What users type, by Money::parse's rule with four decimals ("1.234,5678", "1234,5",
    // "-2"; never "1234.5" nor "12,3,4"). Throws ConversionError.
    static Decimal4 parse(const QString& text);
    // Column text ("1234.5678", "5"), by Money::fromWire's rule. Throws ConversionError.
    static Decimal4 fromWire(const QString& text);

    constexpr std::int64_t units() const { return m_units; }
    QString wire() const;  // "1234.5678", the form statements take
    QString text(int decimals) const;  // Brazilian, grouped
    constexpr Decimal4 operator+(Decimal4 other) const { return Decimal4(m_units + other.m_units); }
    constexpr auto operator<=>(const Decimal4&) const = default;

private:
    constexpr explicit Decimal4(std::int64_t units) : m_units(units) {}
    std::int64_t m_units = 0;
};

// The columns of a line the grid lets the user type over; nothing recomputes the
// line from a typed value.
enum class NFSeLineField { Quantidade, ValorUnitario, ValorTotal, AliquotaIss, ValorIss };

struct NFSeDraftLine {
    std::optional<int> id;  // none until stored
    QString codigo_servico;
    QString discriminacao;
    Decimal4 quantidade;
    Decimal4 valor_unitario;
    Money valor_total;
    Decimal4 aliquota_iss;
    Decimal4 valor_iss;
    bool operator==(const NFSeDraftLine&) const = default;

    // A new line: total = quantity × value to the cent, rate 5, ISS = total × 5 / 100.
    static NFSeDraftLine make(const QString& codigo, const QString& descricao, Decimal4 quantidade, Decimal4 valor);
};

struct NFSeTotals {
    Money servicos;  // sum of valor_total
    Decimal4 iss;    // sum of valor_iss
    bool operator==(const NFSeTotals&) const = default;
};

class NFSeDraft {
public:
    // A new draft: the next value of seq_nfse, "DIGITACAO", no customer, no line.
    // Nothing is stored until save(); an abandoned draft leaves its id unused.
    static NFSeDraft create(DbConnection& db);
    // The stored note of that id with its lines, its company in the scope. Throws
    // Error "NFS-e não encontrada.".
    static NFSeDraft open(DbConnection& db, const ResellerScope& scope, int id);

    int id() const { return m_id; }
    const QString& situacao() const { return m_situacao; }
    // What the editor's status line says of a call to the city left unanswered; empty
    // when there is none.
    const QString& pendingCall() const { return m_pendingCall; }
    std::optional<int> customer() const { return m_customer; }
    // The note is being edited or inserted: a new draft or a customer chosen; save()
    // ends it. A stored note opened as it is has nothing to save.
    bool isEditing() const { return m_editing; }
    bool hasPendingLines() const { return m_linesChanged; }
    const std::vector<NFSeDraftLine>& lines() const { return m_lines; }

    // These four refuse a note that may not change (ValidationError).
    void setCustomer(int codigo);
    void addLine(const NFSeDraftLine& line);
    void removeLine(size_t index);
    // A typed cell; the line's other values stay. Throws ConversionError.
    void setCell(size_t index, NFSeLineField field, const QString& text);

    NFSeTotals totals() const;
    // Saved, id above zero and "DIGITACAO" or "ERRO" (blanks and case aside).
    bool mayTransmit() const;
    // "DIGITACAO" or "ERRO": its customer and lines may change and be saved. An
    // authorised or cancelled note (after its transmission in the editor) may not.
    bool mayChange() const;

    // One transaction: the note (inserted the first time, updated after) with
    // fk_empresa and valor_servico = the sum of the lines, then the pending line
    // deletes, updates and inserts. Nothing to write when the note is not being edited
    // and no line changed. Refuses a note without a customer, a customer outside the
    // scope, and a stored note no longer in "DIGITACAO" or "ERRO".
    void save(DbConnection& db, const ResellerScope& scope);
    // The stored note and lines again (after the service stored a transmission);
    // drops what was pending.
    void reload(DbConnection& db, const ResellerScope& scope);

    static inline const QString noCustomerMessage = QStringLiteral("Selecione o cliente (Razao) da nota.");

private:
    NFSeDraft() = default;
    void load(DbConnection& db, const ResellerScope& scope);
    void refuseUnlessChangeable() const;

    int m_id = 0;
    bool m_stored = false;
    bool m_editing = true;
    bool m_linesChanged = false;
    std::optional<int> m_customer;
    QString m_situacao;
    QString m_pendingCall;
    std::vector<NFSeDraftLine> m_lines;
    std::vector<int> m_deleted;  // stored lines removed since the last save
    std::vector<int> m_updated;  // stored lines typed over since the last save
};

namespace NFSeCustomers {

// The customer picker's list: codigo, razao, fantasia, cnpj of the companies in the
// scope, by razao.
Statement pickerStatement(const ResellerScope& scope);
// The header's company (the whole empresa row); none when it is not in the scope.
std::optional<NFSeCustomer> read(DbConnection& db, const ResellerScope& scope, int codigo);

} // namespace NFSeCustomers
