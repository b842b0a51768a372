/*
 * Builds the company list's filter pane, 200 pixels wide and hidden, with three radio groups and
 * two date edits in a single column. fill casts each group's checked id straight to its
 * CompanyFilter enum, so each group's button order must keep matching that enum's values. Enter in
 * the end date, or a click on either date kind, emits searchRequested.
 */
#include "CompanyFilterPane.h"

#include "EnterAsTab.h"

#include "WidgetBuilders.h"

#include <QButtonGroup>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

CompanyFilterPane::CompanyFilterPane(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("SplitView1"));
    setFixedWidth(200);
    setVisible(false);
    auto* pane = new QVBoxLayout(this);
    rgpFiltroData = radioGroup(QStringLiteral("Filtro por Data"),
                               {QStringLiteral("Data cadastro"), QStringLiteral("Data Vencimento")}, 1, this,
                               "rgpFiltroData", pane);
    pane->addWidget(label(QStringLiteral("Data Inicio"), this));
    edt_inicio = dateEdit(this, "edt_inicio");
    pane->addWidget(edt_inicio);
    pane->addWidget(label(QStringLiteral("Data Final"), this));
    edt_fim = dateEdit(this, "edt_fim");
    pane->addWidget(edt_fim);
    rdgBoletosFiltro = radioGroup(QStringLiteral("Boletos"),
                                  {QStringLiteral("Todos"), QStringLiteral("Abertos"), QStringLiteral("Sem boletos")},
                                  0, this, "rdgBoletosFiltro", pane);
    rgpFiltroPlanos = radioGroup(QStringLiteral("Planos"),
                                 {QStringLiteral("Mensal"), QStringLiteral("Semestral"), QStringLiteral("Anual"),
                                  QStringLiteral("Todos")},
                                 3, this, "rgpFiltroPlanos", pane);
    pane->addStretch(1);

    // EnterAsTab::ownsEnterKey marks edt_fim as keeping the Enter key for itself, and its
    // returnPressed then starts the search.
    edt_fim->setProperty(EnterAsTab::ownsEnterKey, true);
    connect(edt_fim, &QLineEdit::returnPressed, this, &CompanyFilterPane::searchRequested);
    connect(rgpFiltroData, &QButtonGroup::idClicked, this, &CompanyFilterPane::searchRequested);
}

void CompanyFilterPane::fill(CompanyFilter& filter) const
{
    filter.dateKind = static_cast<CompanyFilter::DateKind>(rgpFiltroData->checkedId());
    // The dates go into the filter as the edits' raw text and are not checked here.
    filter.inicio = edt_inicio->text();
    filter.fim = edt_fim->text();
    filter.boletos = static_cast<CompanyFilter::Boletos>(rdgBoletosFiltro->checkedId());
    filter.plano = static_cast<CompanyFilter::Plano>(rgpFiltroPlanos->checkedId());
}
