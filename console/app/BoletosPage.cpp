/*
 * Builds the Boletos tab: a search edit, a read-only grid with single-row selection over DsBoletos
 * through a FieldFormatProxy, and a Visualizar bar. The page acts on nothing itself. Enter in the
 * search edit, the button and a double click on a row each become one of its signals, for the
 * company record to handle.
 */
#include "BoletosPage.h"

#include "EnterAsTab.h"
#include "GridFormat.h"
#include "WidgetBuilders.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

BoletosPage::BoletosPage(TDataSource& dsBoletos, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TabBoletos"));
    auto* layout = new QVBoxLayout(this);
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Pesquisar:"), this));
    edtPesquisaBoleto = named(new QLineEdit(this), "edtPesquisaBoleto");
    edtPesquisaBoleto->setPlaceholderText(QStringLiteral("Número da cobrança EFI"));
    // Flags the edit through EnterAsTab::ownsEnterKey; its Enter and Return presses are handled in
    // eventFilter, which emits searchRequested.
    edtPesquisaBoleto->setProperty(EnterAsTab::ownsEnterKey, true);
    edtPesquisaBoleto->installEventFilter(this);
    row->addWidget(edtPesquisaBoleto, 1);
    row->addStretch(2);
    layout->addLayout(row);
    DbgBoletos = named(new QTableView(this), "DbgBoletos");
    DbgBoletos->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DbgBoletos->setSelectionBehavior(QAbstractItemView::SelectRows);
    DbgBoletos->setSelectionMode(QAbstractItemView::SingleSelection);
    // The proxy is parented to the grid and follows dsBoletos. It formats the money, CNPJ and date
    // fields for display and shows only the listed fields, under their captions.
    auto* shown = new FieldFormatProxy(DbgBoletos);
    shown->setFormat(QStringLiteral("valordocumento"), GridFormat::Money);
    shown->setFormat(QStringLiteral("fk_cnpj"), GridFormat::Cnpj);
    for (const char* date : {"dataprocessamento", "datadocumento", "vencimento"})
        shown->setFormat(QLatin1String(date), GridFormat::Date);
    shown->setColumns({{QStringLiteral("fk_cnpj"), QStringLiteral("Cnpj")},
                       {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                       {QStringLiteral("razao"), QStringLiteral("Razao")},
                       {QStringLiteral("numerodocumento"), QStringLiteral("Numero Documento")},
                       {QStringLiteral("nossonumero"), QStringLiteral("Nosso Numero")},
                       {QStringLiteral("dataprocessamento"), QStringLiteral("Data Processamento")},
                       {QStringLiteral("vencimento"), QStringLiteral("Vencimento")},
                       {QStringLiteral("valordocumento"), QStringLiteral("Valor")}});
    shown->follow(dsBoletos);
    bindColumns(DbgBoletos, shown);
    layout->addWidget(DbgBoletos, 1);

    auto* bar = named(new QWidget(this), "PnlBtnVisualizarBoleto");
    auto* barLayout = new QHBoxLayout(bar);
    barLayout->setContentsMargins(0, 0, 0, 0);
    auto* visualizar = button(QStringLiteral("Visualizar"), bar, "BtnVisualizarBoleto");
    barLayout->addWidget(visualizar);
    barLayout->addStretch(1);
    layout->addWidget(bar);
    connect(visualizar, &QPushButton::clicked, this, [this] { emit viewRequested(DbgBoletos); });
    // Finds the fk_cnpj column by field name and emits its Edit-role value for the clicked row, so
    // the signal carries the stored CNPJ rather than its formatted text; with no such column,
    // nothing is emitted.
    connect(DbgBoletos, &QTableView::doubleClicked, this, [this, shown](const QModelIndex& index) {
        for (int column = 0; column < shown->columnCount(); ++column)
            if (shown->fieldName(column) == QStringLiteral("fk_cnpj"))
                emit companyRequested(shown->index(index.row(), column).data(Qt::EditRole).toString());
    });
}

bool BoletosPage::eventFilter(QObject* watched, QEvent* event)
{
    // Return and Enter both search with the edit's current text and are consumed; other keys pass
    // on to the base filter.
    if (watched == edtPesquisaBoleto && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            emit searchRequested(edtPesquisaBoleto->text());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
