/*
 * Builds the note header: a code edit, a name edit with an arrow button, and ten read-only
 * customer fields placed on a grid and kept by column name. The name edit drives a QCompleter
 * whose model is a CustomerFilter over m_customers and whose popup is a table. Typing or the arrow
 * calls openPicker, which filters the rows, pops the list and sizes it to its columns. Choosing a
 * row maps it back through both proxies and emits its codigo. loadCustomers fills the list, hides
 * codigo and completes on razao; showCustomer fills the fields.
 */
#include "NFSeCustomerHeader.h"

#include "NFSeCustomerFilter.h"
#include "NFSeDraft.h"
#include "WidgetBuilders.h"

#include <QAbstractProxyModel>
#include <QCompleter>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QScrollBar>
#include <QTableView>
#include <QToolButton>

NFSeCustomerHeader::NFSeCustomerHeader(QWidget* parent) : QGroupBox(parent)
{
    setObjectName(QStringLiteral("GrpCabecalho"));
    auto* grid = new QGridLayout(this);
    m_codigo = shownOnlyEdit(this, "EdtCodigo");
    m_razao = new QLineEdit(this);
    m_razao->setObjectName(QStringLiteral("LpCbxRazao"));
    m_razao->setPlaceholderText(QStringLiteral("Digite para pesquisar o cliente"));
    auto* abrir = m_abrir = new QToolButton(this);
    abrir->setObjectName(QStringLiteral("LpCbxRazaoBtn"));
    abrir->setArrowType(Qt::DownArrow);
    abrir->setToolTip(QStringLiteral("Todos os clientes"));
    auto* razaoRow = new QHBoxLayout;
    razaoRow->setSpacing(0);
    razaoRow->addWidget(m_razao);
    razaoRow->addWidget(abrir);

    // column is the customer column the edit shows, row and col the label's grid cell, and span
    // marks the one field that covers three edit columns.
    struct Field { const char* column; const char* name; const char* title; int row; int col; int span; };
    const Field fields[] = {
        {"cnpj", "EdtCNPJ", "CNPJ/CPF", 1, 0, 1},      {"cep", "EdtCEP", "CEP", 1, 2, 1},
        {"endereco", "EdtEndereco", "Endereço", 2, 0, 3}, {"numero", "EdtNumero", "Numero", 2, 4, 1},
        {"bairro", "EdtBairro", "Bairro", 3, 0, 1},    {"cidade", "EdtMunicipio", "Municipio", 3, 2, 1},
        {"uf", "EdtUF", "UF", 3, 4, 1},                {"codibge", "EdtIBGE", "IBGE Municipio", 4, 0, 1},
        {"email", "EdtEmail", "E-Mail", 4, 2, 1},      {"fone", "EdtContato", "Contato", 4, 4, 1}};
    grid->addWidget(new QLabel(QStringLiteral("Codigo"), this), 0, 0);
    grid->addWidget(m_codigo, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Razao"), this), 0, 2);
    // The name edit and its arrow take columns 3 to 5 of the first row.
    grid->addLayout(razaoRow, 0, 3, 1, 3);
    for (const Field& f : fields) {
        QLineEdit* edit = shownOnlyEdit(this, f.name);
        // Keyed by column name so showCustomer can fill each edit from the same names.
        m_fields.insert(QLatin1String(f.column), edit);
        grid->addWidget(new QLabel(QString::fromUtf8(f.title), this), f.row, f.col);
        // Labels sit in columns 0, 2 and 4 and each edit in the column after its label; endereco,
        // with span 3, covers columns 1 to 3, which leaves only the Numero pair beside it on row
        // 2.
        grid->addWidget(edit, f.row, f.col + 1, 1, f.span == 3 ? 3 : 1);
    }
    // Only the edit columns stretch, the first two twice as much as the last.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 2);
    grid->setColumnStretch(5, 1);

    // The picker: the companies of the scope, filtered on every shown column.
    m_customers.setColumns({{QStringLiteral("razao"), QStringLiteral("Razão")},
                            {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                            {QStringLiteral("cnpj"), QStringLiteral("CNPJ/CPF")}});
    m_filter = new CustomerFilter(this);
    m_filter->setSourceModel(&m_customers);
    m_picker = new QCompleter(m_filter, this);
    // Unfiltered: the completer shows every row its model gives, so the only filtering is
    // CustomerFilter's contains-match over three columns.
    m_picker->setCompletionMode(QCompleter::UnfilteredPopupCompletion);
    m_picker->setCaseSensitivity(Qt::CaseInsensitive);
    auto* popup = new QTableView;
    popup->setObjectName(QStringLiteral("LpCbxRazaoLista"));
    popup->setSelectionBehavior(QAbstractItemView::SelectRows);
    popup->verticalHeader()->hide();
    popup->setWordWrap(false);
    // Each row is the font height plus 8 pixels; openPicker uses this height to size the popup.
    popup->verticalHeader()->setDefaultSectionSize(popup->fontMetrics().height() + 8);
    // Bound to the edit without QLineEdit's own completion, which would show the list
    // again after every key at the size of a plain list; openPicker shows it.
    m_picker->setWidget(m_razao);
    m_picker->setPopup(popup);  // a window of its own, deleted with the completer

    // textEdited comes only from the user's typing, so showCustomer's setText never opens the
    // list.
    connect(m_razao, &QLineEdit::textEdited, this, [this](const QString& text) { openPicker(text); });
    connect(abrir, &QToolButton::clicked, this, [this] {
        m_razao->setFocus();
        // An empty text keeps every company, so the arrow lists them all.
        openPicker({});
    });
    connect(m_picker, QOverload<const QModelIndex&>::of(&QCompleter::activated), this,
            [this](const QModelIndex& index) {
                // The activated index belongs to the completion model, a proxy over m_filter, so
                // two mapToSource steps reach the row in m_customers.
                const auto* completion = qobject_cast<QAbstractProxyModel*>(m_picker->completionModel());
                const QModelIndex row = m_filter->mapToSource(completion->mapToSource(index));
                if (row.isValid())
                    emit customerChosen(m_customers.value(row.row(), QStringLiteral("codigo")).toInt());
            });
}

void NFSeCustomerHeader::loadCustomers(DbConnection& conexao, const ResellerScope& scope)
{
    const Statement s = NFSeCustomers::pickerStatement(scope);
    m_customers.open(conexao, s.sql, s.params);
    // Hidden only in the popup; the column stays in the model so the chosen row's codigo can be
    // read.
    pickerList()->setColumnHidden(m_customers.record().indexOf(QStringLiteral("codigo")), true);
    // The razao column is the text put into the edit on choosing and the column openPicker widens.
    m_picker->setCompletionColumn(m_customers.record().indexOf(QStringLiteral("razao")));
}

void NFSeCustomerHeader::setNumber(int id)
{
    m_codigo->setText(QString::number(id));
}

QTableView* NFSeCustomerHeader::pickerList() const
{
    // Holds because the constructor gave the completer a QTableView as its popup.
    return static_cast<QTableView*>(m_picker->popup());
}

void NFSeCustomerHeader::setChoosable(bool choosable)
{
    // Read-only stops typing, so textEdited can no longer open the picker, and the arrow, the
    // other way in, is disabled with it.
    m_razao->setReadOnly(!choosable);
    m_abrir->setEnabled(choosable);
}

void NFSeCustomerHeader::openPicker(const QString& text)
{
    m_filter->setText(text);
    // When nothing is listed the popup is not visible and there is nothing to size.
    m_picker->complete();
    // The completer sizes its popup for a plain list; this one has titles above its rows.
    QTableView* popup = pickerList();
    if (!popup->isVisible())
        return;
    popup->resizeColumnsToContents();
    const int shown = popup->model()->rowCount();
    const int rows = std::min(shown, m_picker->maxVisibleItems());
    // With maxVisibleItems at 7, twelve matches give rows 7 and the width gains a scroll bar; five
    // matches give rows 5 and none.
    int width = 2 * popup->frameWidth() + (shown > rows ? popup->verticalScrollBar()->sizeHint().width() : 0);
    for (int column = 0; column < popup->model()->columnCount(); ++column)
        if (!popup->isColumnHidden(column))
            width += popup->columnWidth(column);
    // At least as wide as the edit; the name column takes what is left.
    if (width < m_razao->width()) {
        const int razao = m_picker->completionColumn();
        // Example: visible columns plus frame totalling 300 under a 420-wide edit give the razao
        // column 120 more and a width of 420.
        popup->setColumnWidth(razao, popup->columnWidth(razao) + m_razao->width() - width);
        width = m_razao->width();
    }
    // Height is the header plus the shown rows at their fixed height plus both frame edges.
    popup->resize(width, popup->horizontalHeader()->height() + rows * popup->verticalHeader()->defaultSectionSize() +
                             2 * popup->frameWidth());
}

void NFSeCustomerHeader::showCustomer(const std::optional<NFSeCustomer>& c)
{
    // Without a customer the fields take a default NFSeCustomer's values.
    const NFSeCustomer shown = c.value_or(NFSeCustomer{});
    m_razao->setText(shown.razao);
    const std::pair<const char*, QString> values[] = {
        {"cnpj", shown.cnpj},     {"cep", shown.cep},       {"endereco", shown.endereco}, {"numero", shown.numero},
        {"bairro", shown.bairro}, {"cidade", shown.cidade}, {"uf", shown.uf},             {"codibge", shown.codibge},
        {"email", shown.email},   {"fone", shown.fone}};
    for (const auto& [column, value] : values) {
        QLineEdit* edit = m_fields.value(QLatin1String(column));
        edit->setText(value);
        // Puts the cursor at the start so a long value shows its beginning.
        edit->setCursorPosition(0);
    }
}
