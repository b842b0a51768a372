/*
 * Lays out one row of search widgets and turns the user's actions into two signals,
 * searchRequested and filtersToggled, for the owner to act on. The reseller CNPJ edit and the
 * state combo are built only when the edition asks for them, and fill reads whichever of them
 * exist into a CompanyFilter. The owner pushes results back through setCount and setSearchEnabled.
 */
#include "CompanySearchBar.h"

#include "WidgetBuilders.h"
#include "rules/Login.h"

#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CompanySearchBar::CompanySearchBar(const ConsoleEdition& edition, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("Panel1"));
    auto* row = new QHBoxLayout(this);
    row->addWidget(label(QStringLiteral("Razão ou CNPJ do Cliente"), this));
    MaskEdit3 = named(new QLineEdit(this), "MaskEdit3");
    MaskEdit3->setMinimumWidth(260);
    row->addWidget(MaskEdit3);
    Button5 = button(QStringLiteral("Pesquisar"), this, "Button5");
    row->addWidget(Button5);
    auto* filtros = button(edition.filtrosCaption, this, "btnFiltros");
    row->addWidget(filtros);
    if (edition.resellerFilter) {
        row->addWidget(label(QStringLiteral("CNPJ do Representante"), this, "Label18"));
        edtCNPJRepresentante = maskedEdit(this, "edtCNPJRepresentante", QStringLiteral("99.999.999/9999-99;_"));
        edtCNPJRepresentante->setMinimumWidth(150);
        row->addWidget(edtCNPJRepresentante);
    }
    if (edition.stateFilter) {
        row->addWidget(label(QStringLiteral("UF"), this));
        CbxEstados = named(new QComboBox(this), "CbxEstados");
        CbxEstados->addItems(CompanyList::estados());
        row->addWidget(CbxEstados);
    }
    // The stretch pushes the total label to the right end of the row, whichever filters were added
    // before it.
    row->addStretch(1);
    row->addWidget(label(QStringLiteral("Total Clientes:"), this, "Label22"));
    lblTotClientes = label(QStringLiteral("0"), this, "lblTotClientes");
    row->addWidget(lblTotClientes);

    connect(Button5, &QPushButton::clicked, this, &CompanySearchBar::searchRequested);
    connect(filtros, &QPushButton::clicked, this, &CompanySearchBar::filtersToggled);
    // textEdited fires only for the user's typing, so the setText below does not re-enter this
    // lambda, and text put in through setSearchText is not upper-cased. setText moves the cursor
    // to the end, so the position is saved first: typing "a" in the middle of "ACME" leaves the
    // cursor just after the new "A".
    connect(MaskEdit3, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = MaskEdit3->cursorPosition();
            MaskEdit3->setText(upper);
            MaskEdit3->setCursorPosition(cursor);
        }
    });
    MaskEdit3->installEventFilter(this);
}

CompanySearchBar::~CompanySearchBar()
{
    // Leaving the search edit while the bar goes must not search any more.
    MaskEdit3->removeEventFilter(this);
}

void CompanySearchBar::fill(CompanyFilter& filter) const
{
    filter.search = MaskEdit3->text();
    // A filter this edition does not build leaves its CompanyFilter field as the caller had it.
    // The masked CNPJ text passes through Login::onlyNumbers before it reaches the filter.
    if (edtCNPJRepresentante)
        filter.resellerFilter = Login::onlyNumbers(edtCNPJRepresentante->text());
    if (CbxEstados)
        filter.estado = CbxEstados->currentText();
}

void CompanySearchBar::setSearchText(const QString& text)
{
    MaskEdit3->setText(text);
}

void CompanySearchBar::setCount(int companies)
{
    lblTotClientes->setText(QString::number(companies));
}

void CompanySearchBar::setSearchEnabled(bool enabled)
{
    Button5->setEnabled(enabled);
}

bool CompanySearchBar::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the search edit searches; another window or a popup taking the focus
    // is not leaving it, and a click on "Pesquisar" searches by itself. Enter moves on
    // as Tab does, to "Pesquisar", and that leaving searches like any other.
    if (watched == MaskEdit3 && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // At FocusOut, QApplication::focusWidget already names the widget taking the focus. A
        // mouse click that lands on Button5 is skipped here because the click itself emits
        // searchRequested, which would otherwise search twice.
        const bool clickedPesquisar = reason == Qt::MouseFocusReason && QApplication::focusWidget() == Button5;
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason && !clickedPesquisar)
            emit searchRequested();
    }
    // The event is passed on, not consumed, so the edit still handles its own FocusOut.
    return QWidget::eventFilter(watched, event);
}
