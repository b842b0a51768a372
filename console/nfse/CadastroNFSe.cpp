/*
 * Edits one NFS-e draft in a dialog. The header shows the note's number and a customer picked from
 * a type-ahead list of the scope's companies. The grid edits the draft's service lines through
 * DraftLinesModel, and the totals and the Transmitir button follow the draft. The dialog holds
 * m_draft, and the lines model, new items, save and transmission all work on it. Any change made
 * to the draft outside the model must be followed by linesChanged so the grid and totals catch up.
 * Each showing reloads the customer, and every way of closing ends with Accepted.
 */
#include "CadastroNFSe.h"

#include "EditarItemServico.h"
#include "EnterMovesFocus.h"
#include "NFSeCustomerFilter.h"
#include "NFSeDraftLinesModel.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"

#include <QAbstractProxyModel>
#include <QCloseEvent>
#include <QCompleter>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSortFilterProxyModel>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Every header field and both totals are made here, so they show values but take no typing; focus
// is turned off separately by each caller.
QLineEdit* readOnlyEdit(QWidget* parent, const char* name)
{
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    edit->setReadOnly(true);
    return edit;
}

} // namespace

// Builds the whole window first and opens the company query last, because hiding the codigo column
// and choosing the completion column need the opened query's record.
TFrmCadNFSe::TFrmCadNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                         NFSeNoteActions& nfse, std::function<TFrmEditarItemServ&()> itemDialog, NFSeDraft draft,
                         QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs), m_scope(scope), m_nfse(nfse),
      m_itemDialog(std::move(itemDialog)), m_draft(std::move(draft))
{
    setObjectName(QStringLiteral("FrmCadNFSe"));
    setWindowTitle(QStringLiteral("Emissao de NFS-e"));
    resize(1000, 640);

    // Header: the note's number and its customer.
    auto* header = new QGroupBox(this);
    header->setObjectName(QStringLiteral("GrpCabecalho"));
    auto* grid = new QGridLayout(header);
    m_codigo = readOnlyEdit(header, "EdtCodigo");
    m_codigo->setFocusPolicy(Qt::NoFocus);
    m_razao = new QLineEdit(header);
    m_razao->setObjectName(QStringLiteral("LpCbxRazao"));
    m_razao->setPlaceholderText(QStringLiteral("Digite para pesquisar o cliente"));
    auto* abrir = new QToolButton(header);
    abrir->setObjectName(QStringLiteral("LpCbxRazaoBtn"));
    abrir->setArrowType(Qt::DownArrow);
    abrir->setToolTip(QStringLiteral("Todos os clientes"));
    auto* razaoRow = new QHBoxLayout;
    razaoRow->setSpacing(0);
    razaoRow->addWidget(m_razao);
    razaoRow->addWidget(abrir);

    // column is the key into m_header that showCustomer fills, and the label goes at (row, col)
    // with the edit one column to its right. For example, endereco puts its label at (2,0) and its
    // edit at (2,1) across three columns, which leaves numero its label at (2,4) and edit at
    // (2,5).
    struct Field { const char* column; const char* name; const char* title; int row; int col; int span; };
    const Field fields[] = {
        {"cnpj", "EdtCNPJ", "CNPJ/CPF", 1, 0, 1},      {"cep", "EdtCEP", "CEP", 1, 2, 1},
        {"endereco", "EdtEndereco", "Endereço", 2, 0, 3}, {"numero", "EdtNumero", "Numero", 2, 4, 1},
        {"bairro", "EdtBairro", "Bairro", 3, 0, 1},    {"cidade", "EdtMunicipio", "Municipio", 3, 2, 1},
        {"uf", "EdtUF", "UF", 3, 4, 1},                {"codibge", "EdtIBGE", "IBGE Municipio", 4, 0, 1},
        {"email", "EdtEmail", "E-Mail", 4, 2, 1},      {"fone", "EdtContato", "Contato", 4, 4, 1}};
    grid->addWidget(new QLabel(QStringLiteral("Codigo"), header), 0, 0);
    grid->addWidget(m_codigo, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Razao"), header), 0, 2);
    grid->addLayout(razaoRow, 0, 3, 1, 3);
    for (const Field& f : fields) {
        QLineEdit* edit = readOnlyEdit(header, f.name);
        edit->setFocusPolicy(Qt::NoFocus);
        m_header.insert(QLatin1String(f.column), edit);
        grid->addWidget(new QLabel(QString::fromUtf8(f.title), header), f.row, f.col);
        // Only spans of 3 and 1 come out of this, which is all the table above uses.
        grid->addWidget(edit, f.row, f.col + 1, 1, f.span == 3 ? 3 : 1);
    }
    // Columns 1, 3 and 5 hold edits, so they take the extra width and the label columns keep their
    // natural size.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 2);
    grid->setColumnStretch(5, 1);

    // The picker: the companies of the scope, filtered on every shown column.
    m_qryEmpresaConsulta.setColumns({{QStringLiteral("razao"), QStringLiteral("Razão")},
                                     {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                                     {QStringLiteral("cnpj"), QStringLiteral("CNPJ/CPF")}});
    // Two models sit between the list and the query: the completer's own completion model over
    // this filter, and the filter over m_qryEmpresaConsulta. An activated row therefore has to be
    // mapped back through both.
    auto* filtro = new CustomerFilter(this);
    filtro->setSourceModel(&m_qryEmpresaConsulta);
    m_empresaFiltro = filtro;
    m_picker = new QCompleter(m_empresaFiltro, this);
    // The completer adds no prefix filtering of its own; the rows shown are those CustomerFilter
    // lets through after openPicker sets its text.
    m_picker->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_picker->setCaseSensitivity(Qt::CaseInsensitive);
    auto* popup = new QTableView;
    popup->setObjectName(QStringLiteral("LpCbxRazaoLista"));
    popup->setSelectionBehavior(QAbstractItemView::SelectRows);
    popup->verticalHeader()->hide();
    popup->setWordWrap(false);
    // openPicker computes the popup's height from this default section size, so a row height set
    // any other way would make the popup too short or too tall.
    popup->verticalHeader()->setDefaultSectionSize(popup->fontMetrics().height() + 8);
    // Bound to the edit without QLineEdit's own completion, which would show the list
    // again after every key at the size of a plain list; openPicker shows it.
    m_picker->setWidget(m_razao);
    m_picker->setPopup(popup);  // a window of its own, deleted with the completer

    // Lines, their two buttons and the totals.
    m_grid = new QTableView(this);
    m_grid->setObjectName(QStringLiteral("DBGridItens"));
    m_grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_grid->setSelectionMode(QAbstractItemView::SingleSelection);
    m_grid->verticalHeader()->hide();
    // AnyKeyPressed lets typing on a selected cell start editing it in place.
    m_grid->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                            QAbstractItemView::AnyKeyPressed);
    // The callback keeps the totals current while cells are edited in the grid. Adding or removing
    // lines goes through linesChanged instead.
    m_itens = new DraftLinesModel(m_draft, m_dialogs, [this] { CalcularTotais(); }, this);
    m_grid->setModel(m_itens);
    m_grid->horizontalHeader()->setSectionResizeMode(DraftLinesModel::Descricao, QHeaderView::Stretch);
    // A long description wraps onto as many lines as it needs instead of being cut.
    m_grid->setWordWrap(true);
    // With word wrap on, each row grows to fit its description.
    m_grid->verticalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_grid->setColumnWidth(DraftLinesModel::Codigo, 100);

    auto* incluir = button(QStringLiteral("Incluir Serviço"), this, "BtnIncluirItemServ");
    auto* excluir = button(QStringLiteral("Excluir Serviço"), this, "BtnExlcuirItemServ");
    m_totalServicos = readOnlyEdit(this, "EdtTotalServicos");
    m_totalIss = readOnlyEdit(this, "EdtTotalISS");
    // Both totals are read-only, right-aligned and skipped by focus.
    for (auto* total : {m_totalServicos, m_totalIss}) {
        total->setAlignment(Qt::AlignRight);
        total->setFocusPolicy(Qt::NoFocus);
        total->setMaximumWidth(160);
    }
    auto* under = new QHBoxLayout;
    under->addWidget(incluir);
    under->addWidget(excluir);
    under->addStretch();
    under->addWidget(new QLabel(QStringLiteral("Totais:"), this));
    auto* totals = new QFormLayout;
    totals->addRow(QStringLiteral("Totais Serviços"), m_totalServicos);
    totals->addRow(QStringLiteral("Totais ISS"), m_totalIss);
    under->addLayout(totals);

    auto* salvar = button(QStringLiteral("Salvar"), this, "BtnSalvar");
    m_transmitir = button(QStringLiteral("Transmitir"), this, "BtnTransmitir");
    auto* sair = button(QStringLiteral("Sair"), this, "BtnSair");
    auto* footer = new QHBoxLayout;
    footer->addStretch();
    footer->addWidget(salvar);
    footer->addWidget(m_transmitir);
    footer->addWidget(sair);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(header);
    layout->addWidget(m_grid, 1);
    layout->addLayout(under);
    layout->addLayout(footer);

    EnterMovesFocus::install(*this);

    // textEdited fires only on typing, so showCustomer's setText on the same edit does not open
    // the list.
    connect(m_razao, &QLineEdit::textEdited, this, [this](const QString& text) { openPicker(text); });
    // The arrow opens the list with the filter text cleared.
    connect(abrir, &QToolButton::clicked, this, [this] {
        m_razao->setFocus();
        openPicker({});
    });
    connect(m_picker, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
            [this](const QModelIndex& index) {
                // The activated index belongs to the completion model, so it is mapped to the
                // filter and then to the query row. An invalid result picks nothing.
                const auto* completion = qobject_cast<QAbstractProxyModel*>(m_picker->completionModel());
                const QModelIndex row = m_empresaFiltro->mapToSource(completion->mapToSource(index));
                if (row.isValid())
                    LpCbxRazaoCloseUp(m_qryEmpresaConsulta.value(row.row(), QStringLiteral("codigo")).toInt());
            });
    connect(incluir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnIncluirItemServClick);
    connect(excluir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnExlcuirItemServClick);
    connect(salvar, &QPushButton::clicked, this, &TFrmCadNFSe::BtnSalvarClick);
    connect(m_transmitir, &QPushButton::clicked, this, &TFrmCadNFSe::BtnTransmitirClick);
    connect(sair, &QPushButton::clicked, this, &TFrmCadNFSe::BtnSairClick);

    // The company list and the note as the list window prepared them.
    m_codigo->setText(QString::number(m_draft.id()));
    runAction(m_dialogs, [&] {
        const Statement s = NFSeCustomers::pickerStatement(m_scope);
        m_qryEmpresaConsulta.open(m_conexao, s.sql, s.params);
    });
    // codigo stays in the query because LpCbxRazaoCloseUp reads it, but it is hidden from the
    // list.
    popup->setColumnHidden(m_qryEmpresaConsulta.record().indexOf(QStringLiteral("codigo")), true);
    m_picker->setCompletionColumn(m_qryEmpresaConsulta.record().indexOf(QStringLiteral("razao")));
}

TFrmCadNFSe::~TFrmCadNFSe()
{
    // QDialog's destructor hides the window, and the grid would then measure its rows
    // through a model whose draft is already gone.
    m_grid->setModel(nullptr);
}

// Runs on every showing, so a reopened dialog reloads the customer from the database and
// recomputes the totals and the Transmitir state.
void TFrmCadNFSe::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFrmCadNFSe::FormShow()
{
    runAction(m_dialogs, [&] {
        // With no customer on the draft, or none found in the scope, showCustomer gets nullopt and
        // blanks the header.
        if (const auto codigo = m_draft.customer())
            showCustomer(NFSeCustomers::read(m_conexao, m_scope, *codigo));
        else
            showCustomer(std::nullopt);
    });
    CalcularTotais();
    ControlarBotoes();
}

QTableView* TFrmCadNFSe::pickerList() const
{
    return static_cast<QTableView*>(m_picker->popup());
}

// Sets the filter text, lets the completer show the matching rows, then resizes the popup as a
// table. For example, 25 matches with maxVisibleItems 7 give rows = 7 and add the scrollbar's
// width. Visible columns of 200, 150 and 120 with a frame of 1 make about 472 plus the scrollbar.
// If the edit is 600 wide, the razao column grows by the difference and the popup becomes 600 wide
// and header + 7 rows + 2 tall.
void TFrmCadNFSe::openPicker(const QString& text)
{
    static_cast<CustomerFilter*>(m_empresaFiltro)->setText(text);
    m_picker->complete();
    // The completer sizes its popup for a plain list; this one has titles above its rows.
    auto* popup = static_cast<QTableView*>(m_picker->popup());
    // When no popup is showing after complete, there is nothing to size.
    if (!popup->isVisible())
        return;
    popup->resizeColumnsToContents();
    // This is the completion model, so it counts only the rows that match the text.
    const int shown = popup->model()->rowCount();
    const int rows = std::min(shown, m_picker->maxVisibleItems());
    int width = 2 * popup->frameWidth() + (shown > rows ? popup->verticalScrollBar()->sizeHint().width() : 0);
    for (int column = 0; column < popup->model()->columnCount(); ++column)
        if (!popup->isColumnHidden(column))
            width += popup->columnWidth(column);
    // At least as wide as the edit; the name column takes what is left.
    if (width < m_razao->width()) {
        const int razao = m_picker->completionColumn();
        popup->setColumnWidth(razao, popup->columnWidth(razao) + m_razao->width() - width);
        width = m_razao->width();
    }
    popup->resize(width, popup->horizontalHeader()->height() + rows * popup->verticalHeader()->defaultSectionSize() +
                             2 * popup->frameWidth());
}

// The customer is read back within the scope before anything changes. If the read finds none, the
// draft keeps its customer and the header stays as it was.
void TFrmCadNFSe::LpCbxRazaoCloseUp(int codigo)
{
    runAction(m_dialogs, [&] {
        const auto customer = NFSeCustomers::read(m_conexao, m_scope, codigo);
        if (!customer)
            return;
        m_draft.setCustomer(codigo);
        showCustomer(customer);
    });
}

void TFrmCadNFSe::showCustomer(const std::optional<NFSeCustomer>& c)
{
    // A default NFSeCustomer blanks every field, which is how nullopt clears the header.
    const NFSeCustomer shown = c.value_or(NFSeCustomer{});
    m_razao->setText(shown.razao);
    m_header.value(QStringLiteral("cnpj"))->setText(shown.cnpj);
    m_header.value(QStringLiteral("cep"))->setText(shown.cep);
    m_header.value(QStringLiteral("endereco"))->setText(shown.endereco);
    m_header.value(QStringLiteral("numero"))->setText(shown.numero);
    m_header.value(QStringLiteral("bairro"))->setText(shown.bairro);
    m_header.value(QStringLiteral("cidade"))->setText(shown.cidade);
    m_header.value(QStringLiteral("uf"))->setText(shown.uf);
    m_header.value(QStringLiteral("codibge"))->setText(shown.codibge);
    m_header.value(QStringLiteral("email"))->setText(shown.email);
    m_header.value(QStringLiteral("fone"))->setText(shown.fone);
    // Returns each edit to its start, so a long value shows its beginning rather than its end.
    for (QLineEdit* edit : std::as_const(m_header))
        edit->setCursorPosition(0);
}

// The row is taken as the index of the draft's line. A negative or too large row gives an empty
// string.
QString TFrmCadNFSe::qryNFSeItensdiscriminacaoGetText(int row) const
{
    return row >= 0 && size_t(row) < m_draft.lines().size() ? m_draft.lines()[size_t(row)].discriminacao : QString();
}

void TFrmCadNFSe::CalcularTotais()
{
    const NFSeTotals totals = m_draft.totals();
    m_totalServicos->setText(BrFormat::money(totals.servicos));
    // Services go through BrFormat::money, while ISS uses its own text(4).
    m_totalIss->setText(totals.iss.text(4));
}

void TFrmCadNFSe::ControlarBotoes()
{
    // The draft alone decides this. It is refreshed on showing, after a save and after a
    // transmission.
    m_transmitir->setEnabled(m_draft.mayTransmit());
}

// The model is reloaded because the draft was changed past it. The totals follow.
void TFrmCadNFSe::linesChanged()
{
    static_cast<DraftLinesModel*>(m_itens)->reload();
    CalcularTotais();
}

// A rejected item dialog leaves the draft untouched. If building the line throws inside runAction,
// no line is added, and otherwise the new last row is selected.
void TFrmCadNFSe::BtnIncluirItemServClick()
{
    TFrmEditarItemServ& dialog = m_itemDialog();
    dialog.Preparar();
    if (dialog.exec() != QDialog::Accepted)
        return;
    runAction(m_dialogs, [&] {
        m_draft.addLine(ServiceItemChecks::line(dialog.form()));
        linesChanged();
        m_grid->setCurrentIndex(m_itens->index(m_itens->rowCount() - 1, 0));
    });
}

// The grid's rows are the draft's lines in order, so the current row is the index removed. With no
// current row, or no confirmation, nothing happens.
void TFrmCadNFSe::BtnExlcuirItemServClick()
{
    const QModelIndex current = m_grid->currentIndex();
    if (!current.isValid() || !m_dialogs.confirmation(QStringLiteral("Deseja realmente excluir este serviço?")))
        return;
    m_draft.removeLine(size_t(current.row()));
    linesChanged();
}

void TFrmCadNFSe::save()
{
    m_draft.save(m_conexao, m_scope);
    linesChanged();
    ControlarBotoes();
    m_dialogs.information(QStringLiteral("Nota salva com sucesso!"));
}

void TFrmCadNFSe::BtnSalvarClick()
{
    runAction(m_dialogs, [&] { save(); });
}

void TFrmCadNFSe::BtnTransmitirClick()
{
    // sent is set only after any needed save succeeds. A failed save skips both the transmission
    // and the reload, while a transmission that throws still reloads the note below.
    bool sent = false;
    runAction(m_dialogs, [&] {
        // The lines the service sends are read from the database: store them first.
        if (m_draft.isEditing() || m_draft.hasPendingLines())
            save();
        sent = true;
        m_nfse.TransmitirNota(m_draft.id());
    });
    if (!sent)
        return;
    // Whatever the outcome, the service stored it in the note's row.
    runAction(m_dialogs, [&] {
        m_draft.reload(m_conexao, m_scope);
        linesChanged();
        ControlarBotoes();
    });
}

void TFrmCadNFSe::BtnSairClick()
{
    close();
}

// Closing by the window frame and reject (Escape) both go to FormClose, so the dialog always ends
// with Accepted.
void TFrmCadNFSe::closeEvent(QCloseEvent* event)
{
    FormClose();
    event->accept();
}

void TFrmCadNFSe::reject()
{
    FormClose();
}

void TFrmCadNFSe::FormClose()
{
    // Unsaved changes stay in the draft, which goes with the window.
    done(QDialog::Accepted);
}
