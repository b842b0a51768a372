/*
 * Drives the annual fee readjustment dialog. A date-range search fills ReadjustmentTableModel with
 * companies, the current row's readjustment log is loaded into a second grid, and a percent or a
 * new value typed for the current row is converted into the other. Rows are ticked in the model's
 * Selecione column. "Reajustar" checks the user's access level, hands the rows and the percent to
 * FeeReadjustment::readjust, emits feesReadjusted and searches again. The search, the log and the
 * readjustment all use the same DbConnection and the reseller scope given at construction.
 */
#include "ReajusteClientes.h"

#include "WidgetBuilders.h"
#include "rules/AccessLevel.h"
#include "core/BrFormat.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalBlocker>
#include <QTableView>
#include <QVBoxLayout>

namespace {

QString moneyText(const std::optional<Money>& value)
{
    // A company without a fee shows an empty cell rather than a zero amount.
    return value ? BrFormat::money(*value) : QString();
}

// Rows changed in place are shown again however the change ended.
struct RowsChangedGuard {
    ReadjustmentTableModel& model;
    // The guard signals the whole table through rowsChanged. In ReajustarValores it is destroyed
    // before the feesReadjusted scope guard, because locals are destroyed in reverse order.
    ~RowsChangedGuard() { model.rowsChanged(); }
};

} // namespace

void ReadjustmentTableModel::setRows(std::vector<ReadjustmentRow> rows)
{
    // A full reset, since the row count may change. The grid loses its current index until
    // AbrirConsulta sets one.
    beginResetModel();
    m_rows = std::move(rows);
    endResetModel();
}

void ReadjustmentTableModel::rowsChanged()
{
    // Guarded because an empty table has no valid index for a last cell. Otherwise one dataChanged
    // spans every row and column.
    if (!m_rows.empty())
        emit dataChanged(index(0, 0), index(rowCount() - 1, columnCount() - 1));
}

int ReadjustmentTableModel::rowCount(const QModelIndex& parent) const
{
    // A flat table: only the invalid root has children.
    return parent.isValid() ? 0 : static_cast<int>(m_rows.size());
}

int ReadjustmentTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(Column::Count);
}

QVariant ReadjustmentTableModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const ReadjustmentRow& row = m_rows[static_cast<size_t>(index.row())];
    const auto column = static_cast<Column>(index.column());
    // The Selecione column carries only a check state, plus 1 or 0 as edit data, and never display
    // text.
    if (column == Column::Selecione)
        return role == Qt::CheckStateRole ? QVariant(row.selected ? Qt::Checked : Qt::Unchecked)
               : role == Qt::EditRole     ? QVariant(row.selected ? 1 : 0)
                                          : QVariant();
    const bool display = role == Qt::DisplayRole;
    if (!display && role != Qt::EditRole)
        return {};
    switch (column) {
    case Column::Selecione:
    case Column::Count: return {};
    case Column::Codigo: return row.codigo;
    case Column::Razao: return row.razao;
    // Display text is formatted by BrFormat, while EditRole returns the stored value unchanged.
    case Column::Cnpj: return display ? QVariant(BrFormat::cnpjCpf(row.cnpj)) : QVariant(row.cnpj);
    case Column::Data: return display ? QVariant(BrFormat::date(row.data)) : QVariant(row.data);
    case Column::Vencimento: return display ? QVariant(BrFormat::date(row.vencimento)) : QVariant(row.vencimento);
    case Column::ValorMensal:
        // For EditRole the fee is its cents() value as a qlonglong, with a missing fee taken as
        // Money().
        return display ? QVariant(moneyText(row.vlmensal))
                       : QVariant(static_cast<qlonglong>(row.vlmensal.value_or(Money()).cents()));
    }
    return {};
}

bool ReadjustmentTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    // Only ticking the Selecione box is accepted. Any other column or role is refused, so no other
    // cell can be changed from a view.
    if (!index.isValid() || index.row() >= rowCount() || static_cast<Column>(index.column()) != Column::Selecione ||
        role != Qt::CheckStateRole)
        return false;
    // Any value other than Qt::Checked, including Qt::PartiallyChecked, clears the row's
    // selection.
    m_rows[static_cast<size_t>(index.row())].selected = value.toInt() == Qt::Checked;
    // Both roles are named because data() derives the check state and the edit value from the same
    // flag.
    emit dataChanged(index, index, {Qt::CheckStateRole, Qt::EditRole});
    return true;
}

Qt::ItemFlags ReadjustmentTableModel::flags(const QModelIndex& index) const
{
    Qt::ItemFlags flags = QAbstractTableModel::flags(index);
    if (index.isValid() && static_cast<Column>(index.column()) == Column::Selecione)
        flags |= Qt::ItemIsUserCheckable;
    return flags;
}

QVariant ReadjustmentTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    // The titles follow the Column order. A section outside the columns gives an empty QVariant.
    static const char* const titles[] = {"Selecione", "Cod. Cliente", "Razão", "CNPJ/CPF",
                                         "Data Cadastro", "Vencimento", "Valor Mensal"};
    return section >= 0 && section < columnCount() ? QString::fromUtf8(titles[section]) : QVariant();
}

TFrmRajusteAnual::TFrmRajusteAnual(DbConnection& conexao, DialogService& dialogs, ResellerScope scope, QString nivel,
                                   QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs), m_scope(std::move(scope)), m_nivel(std::move(nivel)),
      m_empresas(this), m_log(this)
{
    setObjectName(QStringLiteral("FrmRajusteAnual"));
    setWindowTitle(QStringLiteral("Reajuste Anual"));
    // FormShow reads this function each time the dialog is shown.
    m_today = [] { return QDate::currentDate(); };

    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    top->addWidget(new QLabel(QStringLiteral("Data"), this));
    DateAnualIni = dateEdit(this, "DateAnualIni");
    DateAnualFim = dateEdit(this, "DateAnualFim");
    top->addWidget(DateAnualIni);
    top->addWidget(DateAnualFim);
    CbxSomenteumAno = named(new QCheckBox(QStringLiteral("Somente um Ano"), this), "CbxSomenteumAno");
    top->addWidget(CbxSomenteumAno);
    SpeedButton1 = named(new QPushButton(QStringLiteral("Consultar"), this), "SpeedButton1");
    top->addWidget(SpeedButton1);
    top->addStretch();
    layout->addLayout(top);

    DBGridEh1 = named(new QTableView(this), "DBGridEh1");
    // setModel must come before the currentRowChanged connection below, because the grid's
    // selection model is created by it.
    DBGridEh1->setModel(&m_empresas);
    fitColumns(DBGridEh1);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->horizontalHeader()->setStretchLastSection(true);
    layout->addWidget(DBGridEh1, 3);

    layout->addWidget(new QLabel(QStringLiteral("Reajuste Realizados"), this));
    m_log.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Money);
    m_log.setFormat(QStringLiteral("vlanual"), GridModel::Format::Money);
    m_log.setFormat(QStringLiteral("novo_valor"), GridModel::Format::Money);
    m_log.setFormat(QStringLiteral("data"), GridModel::Format::Date);
    m_log.setFormat(QStringLiteral("data_log"), GridModel::Format::DateTime);
    m_log.setFormat(QStringLiteral("cnpj"), GridModel::Format::Cnpj);
    m_log.setColumns({{QStringLiteral("codigo"), QStringLiteral("Cod Empresa")},
                      {QStringLiteral("razao"), QStringLiteral("Razão")},
                      {QStringLiteral("cnpj"), QStringLiteral("CNPJ/CPF")},
                      {QStringLiteral("vlmensal"), QStringLiteral("Valor Mensal")},
                      {QStringLiteral("vlanual"), QStringLiteral("Valor Anual")},
                      {QStringLiteral("data"), QStringLiteral("Data")},
                      {QStringLiteral("novo_valor"), QStringLiteral("Novo Vl. C. Reaj.")},
                      {QStringLiteral("data_log"), QStringLiteral("Data Log.")}});
    DBGridEh2 = named(new QTableView(this), "DBGridEh2");
    bindGrid(DBGridEh2, &m_log);
    DBGridEh2->setEditTriggers(QAbstractItemView::NoEditTriggers);
    layout->addWidget(DBGridEh2, 2);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(new QLabel(QStringLiteral("Percentual"), this));
    EdtPercentual = named(new QLineEdit(this), "EdtPercentual");
    bottom->addWidget(EdtPercentual);
    bottom->addWidget(new QLabel(QStringLiteral("Novo Valor"), this));
    EdtValor = named(new QLineEdit(this), "EdtValor");
    bottom->addWidget(EdtValor);
    BtnReajustar = named(new QPushButton(QStringLiteral("Reajustar"), this), "BtnReajustar");
    BtnSair = named(new QPushButton(QStringLiteral("Sair"), this), "BtnSair");
    bottom->addStretch();
    bottom->addWidget(BtnReajustar);
    bottom->addWidget(BtnSair);
    layout->addLayout(bottom);
    // Both edits stay disabled until a search returns rows.
    EdtPercentual->setEnabled(false);
    EdtValor->setEnabled(false);
    resize(1000, 650);

    connect(SpeedButton1, &QPushButton::clicked, this, &TFrmRajusteAnual::SpeedButton1Click);
    connect(DBGridEh1->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            &TFrmRajusteAnual::dsEmpresasReajusteDataChange);
    connect(DBGridEh1, &QTableView::clicked, this, &TFrmRajusteAnual::DBGridEh1CellClick);
    // The two edits are linked both ways through textChanged. Each handler blocks the other edit's
    // signals while it writes to it.
    connect(EdtPercentual, &QLineEdit::textChanged, this, &TFrmRajusteAnual::EdtPercentualChange);
    connect(EdtValor, &QLineEdit::textChanged, this, &TFrmRajusteAnual::EdtValorChange);
    connect(BtnReajustar, &QPushButton::clicked, this, &TFrmRajusteAnual::BtnReajustarClick);
    connect(BtnSair, &QPushButton::clicked, this, &TFrmRajusteAnual::BtnSairClick);
}

void TFrmRajusteAnual::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // The dates are reset on every show, not once, so a reopened dialog starts again from today to
    // today plus 30 days.
    FormShow();
}

void TFrmRajusteAnual::FormShow()
{
    const QDate today = m_today();
    DateAnualIni->setText(BrFormat::date(today));
    DateAnualFim->setText(BrFormat::date(today.addDays(30)));
}

int TFrmRajusteAnual::currentRow() const
{
    const int row = DBGridEh1->currentIndex().row();
    // Gives -1 for no current index or for a row beyond the model, so callers index rows() only
    // after checking for a negative result.
    return row >= 0 && row < m_empresas.rowCount() ? row : -1;
}

ReadjustmentSearch TFrmRajusteAnual::readSearch() const
{
    // The texts are parsed by BrFormat::parseDate; SpeedButton1Click checks for unfilled dates
    // before this runs.
    return {BrFormat::parseDate(DateAnualIni->text()), BrFormat::parseDate(DateAnualFim->text()),
            CbxSomenteumAno->isChecked()};
}

void TFrmRajusteAnual::SpeedButton1Click()
{
    runAction(m_dialogs, [this] {
        // Unfilled dates end the search with a message, not an error, and leave the grid as it
        // was.
        if (isUnfilledDate(DateAnualIni->text()) || isUnfilledDate(DateAnualFim->text())) {
            m_dialogs.message(QStringLiteral("Informe o período inicial e final para a consulta."));
            return;
        }
        AbrirConsulta();
        // An empty grid alone does not tell a search that found nobody from one that
        // never ran.
        if (m_empresas.rowCount() == 0)
            m_dialogs.message(QStringLiteral("Nenhum cliente encontrado no período informado."));
    });
}

void TFrmRajusteAnual::AbrirConsulta()
{
    // A failed search leaves no rows behind, not the previous ones.
    m_empresas.setRows({});
    // Resetting the model does not report a change of current row, so the handler is called
    // directly. With no rows, currentRow is -1 and the log is cleared, so a failure in the search
    // below leaves both grids empty.
    dsEmpresasReajusteDataChange();
    m_empresas.setRows(FeeReadjustment::search(m_conexao, readSearch(), m_scope));
    const bool hasRows = m_empresas.rowCount() > 0;
    if (hasRows)
        DBGridEh1->setCurrentIndex(m_empresas.index(0, 1));
    EdtValor->setEnabled(hasRows);
    EdtPercentual->setEnabled(hasRows);
}

void TFrmRajusteAnual::dsEmpresasReajusteDataChange()
{
    runAction(m_dialogs, [this] {
        const int row = currentRow();
        if (row < 0) {
            m_log.clear();
            return;
        }
        // The log is looked up by the current company's codigo within the reseller scope.
        const Statement s = FeeReadjustment::logStatement(m_empresas.rows()[static_cast<size_t>(row)].codigo, m_scope);
        m_log.open(m_conexao, s.sql, s.params);
    });
}

void TFrmRajusteAnual::DBGridEh1CellClick(const QModelIndex&)
{
    // Clicking another company with a percent already typed recomputes the new value from that
    // company's fee.
    if (currentRow() >= 0 && !EdtPercentual->text().trimmed().isEmpty())
        EdtPercentualChange();
}

void TFrmRajusteAnual::EdtPercentualChange()
{
    const int row = currentRow();
    if (row < 0)
        return;
    // A company without a fee is computed from Money(). When newValueText gives nothing, the new
    // value is left as it was.
    const Money fee = m_empresas.rows()[static_cast<size_t>(row)].vlmensal.value_or(Money());
    if (const auto text = FeeReadjustment::newValueText(fee, EdtPercentual->text())) {
        const QSignalBlocker quiet(EdtValor);  // the two edits must not feed each other
        EdtValor->setText(*text);
    }
}

void TFrmRajusteAnual::EdtValorChange()
{
    const int row = currentRow();
    if (row < 0)
        return;
    const Money fee = m_empresas.rows()[static_cast<size_t>(row)].vlmensal.value_or(Money());
    // The reverse of EdtPercentualChange: a typed new value is turned into the percent for the
    // current fee, and EdtPercentual's signals are blocked so that it does not write the value
    // back.
    if (const auto text = FeeReadjustment::percentText(fee, EdtValor->text())) {
        const QSignalBlocker quiet(EdtPercentual);
        EdtPercentual->setText(*text);
    }
}

void TFrmRajusteAnual::BtnReajustarClick()
{
    runAction(m_dialogs, [this] {
        // The access check runs first inside runAction, so ReajustarValores is reached only when
        // require returns.
        AccessLevel::require(m_nivel, AccessLevel::Action::Reajuste);
        ReajustarValores();
    });
}

void TFrmRajusteAnual::ReajustarValores()
{
    if (currentRow() < 0)
        return;
    // A percent that applicablePercent rejects ends the readjustment silently, with no message.
    const auto percent = FeeReadjustment::applicablePercent(EdtPercentual->text());
    if (!percent)
        return;
    int done = 0;
    {
        // Each company is readjusted in a transaction of its own: those done before a
        // failure stay readjusted, and what shows their fees must follow either way.
        const auto announce = qScopeGuard([this] { emit feesReadjusted(); });
        const RowsChangedGuard guard{m_empresas};
        // readjust receives the model's rows and returns a count of companies, and that count
        // decides which message is shown below.
        done = FeeReadjustment::readjust(m_conexao, m_scope, m_empresas.rows(), *percent);
    }
    // A count of 0 is reported as no company having been selected.
    if (done == 0) {
        m_dialogs.message(QStringLiteral("Nenhum cliente foi selecionado para o reajuste."));
        return;
    }
    m_dialogs.message(QStringLiteral("%1 cliente(s) reajustado(s) com sucesso!").arg(done));
    // Searching again reloads the companies from the database and moves the current row back to
    // the first company.
    AbrirConsulta();
}

void TFrmRajusteAnual::BtnSairClick()
{
    close();
}
