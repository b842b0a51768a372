/*
 * Table model over the draft's lines, read from NFSeDraft on every call rather than copied, so
 * reload only resets the views after lines are added or removed. The value columns, Quantidade
 * onward, are right-aligned and editable while the draft may change. setData hands the typed text
 * to the draft's setCell inside runAction and, on success, signals the cell and calls the typed
 * callback.
 */
#include "NFSeDraftLinesModel.h"

#include "core/BrFormat.h"

DraftLinesModel::DraftLinesModel(NFSeDraft& draft, DialogService& dialogs, std::function<void()> typed,
                                 QObject* parent)
    : QAbstractTableModel(parent), m_draft(draft), m_dialogs(dialogs), m_typed(std::move(typed))
{
}

void DraftLinesModel::reload()
{
    beginResetModel();
    endResetModel();
}

int DraftLinesModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(m_draft.lines().size());
}

int DraftLinesModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant DraftLinesModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    if (role == Qt::TextAlignmentRole && index.column() >= Quantidade)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    const NFSeDraftLine& line = m_draft.lines()[size_t(index.row())];
    if (role == Qt::ToolTipRole && index.column() == Descricao)
        return line.discriminacao;
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The edit starts from the exact value; the cell shows it in the grid's format.
    const int shown = role == Qt::EditRole ? 4 : 2;
    switch (index.column()) {
    case Codigo: return line.codigo_servico;
    case Descricao: return line.discriminacao;
    case Quantidade: return line.quantidade.text(shown);
    case ValorUnitario: return line.valor_unitario.text(shown);
    case ValorTotal: return BrFormat::money(line.valor_total);
    case AliquotaIss: return line.aliquota_iss.text(shown);
    case ValorIss: return line.valor_iss.text(4);
    }
    return {};
}

bool DraftLinesModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Refuses the code and description columns and any cell of a draft that may no longer change,
    // which also keeps the index into fields in range.
    if (!index.isValid() || role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // Listed in column order, so column minus Quantidade picks the field: ValorTotal, column 4,
    // gives 4 - 2 = 2.
    static const NFSeLineField fields[] = {NFSeLineField::Quantidade, NFSeLineField::ValorUnitario,
                                           NFSeLineField::ValorTotal, NFSeLineField::AliquotaIss,
                                           NFSeLineField::ValorIss};
    // runAction returns false when setCell throws, after showing the rule's message; the cell and
    // totals are then left alone.
    const bool done = runAction(m_dialogs, [&] {
        m_draft.setCell(size_t(index.row()), fields[index.column() - Quantidade], value.toString());
    });
    if (done) {
        emit dataChanged(index, index);
        m_typed();
    }
    return done;
}

Qt::ItemFlags DraftLinesModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags f = QAbstractTableModel::flags(index);
    if (index.isValid() && index.column() >= Quantidade && m_draft.mayChange())
        f |= Qt::ItemIsEditable;
    return f;
}

QVariant DraftLinesModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole) {
        static const QStringList titles = {
            QStringLiteral("Cod. Serviço"), QStringLiteral("Descrição Serviço"), QStringLiteral("Quantidade"),
            QStringLiteral("Valor Uni."),   QStringLiteral("Valor T."),          QStringLiteral("Aliq ISS"),
            QStringLiteral("Valor ISS")};
        // A section past the seven titles gets an empty string.
        return titles.value(section);
    }
    if (orientation == Qt::Horizontal && role == Qt::TextAlignmentRole && section >= Quantidade)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    return QAbstractTableModel::headerData(section, orientation, role);
}
