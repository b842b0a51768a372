#include "BoletosPage.h"

#include "GridFormat.h"
#include "WidgetBuilders.h"

#include <QHBoxLayout>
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
    row->addWidget(named(new QLineEdit(this), "edtPesquisaBoleto"), 1);
    row->addWidget(button(QStringLiteral("Visualizar"), this, "btnVisualizarBoleto"));
    layout->addLayout(row);
    auto* grid = named(new QTableView(this), "DbgBoletos");
    auto* shown = new FieldFormatProxy(grid);
    shown->setFormat(QStringLiteral("valordocumento"), GridFormat::Money);
    shown->setFormat(QStringLiteral("fk_cnpj"), GridFormat::Cnpj);
    for (const char* date : {"dataprocessamento", "datadocumento", "vencimento"})
        shown->setFormat(QLatin1String(date), GridFormat::Date);
    shown->follow(dsBoletos);
    grid->setModel(shown);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    fitColumns(grid);
    layout->addWidget(grid, 1);
}
