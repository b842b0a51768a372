/*
 * Builds the dialog for one service line and checks its fields. Leaving the code field runs a
 * catalogue look-up through the dialog's own event filter; the look-up fills the read-only
 * description or reports a miss and sends the focus back. The "..." button opens a service lookup
 * dialog, made once and kept, and its selection fills in the code and the description. Salvar
 * accepts only when ServiceItemChecks finds no problem; otherwise it shows the message and focuses
 * the field that the problem names.
 */
#include "NFSeItemWindow.h"

#include "NFSeEnterMovesFocus.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TFrmEditarItemServ::TFrmEditarItemServ(DbConnection& conexao, DialogService& dialogs, QWidget* parent)
    : QDialog(parent), m_conexao(conexao), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("FrmEditarItemServ"));
    setWindowTitle(QStringLiteral("Incluir Serviço"));
    resize(560, 200);

    m_codigo = new QLineEdit(this);
    m_codigo->setObjectName(QStringLiteral("EdtCodigo"));
    m_codigo->setMaxLength(10);  // codigo_servico
    auto* consultar = new QToolButton(this);
    consultar->setObjectName(QStringLiteral("BtnConsultarServico"));
    consultar->setText(QStringLiteral("..."));
    consultar->setToolTip(QStringLiteral("Consultar Serviços"));
    consultar->setFocusPolicy(Qt::NoFocus);  // a mouse button: Enter and Tab go on to the quantity
    auto* codigoRow = new QHBoxLayout;
    codigoRow->addWidget(m_codigo);
    codigoRow->addWidget(consultar);
    codigoRow->addStretch();

    m_descricao = new QLineEdit(this);
    m_descricao->setObjectName(QStringLiteral("EdtDescricao"));
    m_descricao->setReadOnly(true);
    m_quantidade = new QLineEdit(this);
    m_quantidade->setObjectName(QStringLiteral("EdtQuantidade"));
    m_valor = new QLineEdit(this);
    m_valor->setObjectName(QStringLiteral("EdtValor"));
    for (auto* number : {m_quantidade, m_valor})
        number->setAlignment(Qt::AlignRight);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Codigo"), codigoRow);
    form->addRow(QStringLiteral("Descrição"), m_descricao);
    form->addRow(QStringLiteral("Quantidade"), m_quantidade);
    form->addRow(QStringLiteral("Valor"), m_valor);

    auto* salvar = new QPushButton(QStringLiteral("Salvar"), this);
    salvar->setObjectName(QStringLiteral("BtnSalvarServico"));
    auto* cancelar = new QPushButton(QStringLiteral("Cancelar"), this);
    cancelar->setObjectName(QStringLiteral("BtnCancelarServico"));
    cancelar->setFocusPolicy(Qt::ClickFocus);  // Tab passes it by
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(salvar);
    buttons->addWidget(cancelar);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addLayout(buttons);

    // The tab chain runs from code to quantity to value to Salvar and skips the description.
    setTabOrder(m_codigo, m_quantidade);
    setTabOrder(m_quantidade, m_valor);
    setTabOrder(m_valor, salvar);
    // The description takes no focus, so Tab and Enter never stop on a field nobody types in.
    m_descricao->setFocusPolicy(Qt::NoFocus);
    // Enter in the code field moves the focus, and that also ends in a focus-out, so Enter and Tab
    // both run the look-up.
    m_codigo->installEventFilter(this);
    EnterMovesFocus::install(*this);

    connect(consultar, &QToolButton::clicked, this, &TFrmEditarItemServ::BtnConsultarServicoClick);
    connect(salvar, &QPushButton::clicked, this, &TFrmEditarItemServ::BtnSalvarServicoClick);
    connect(cancelar, &QPushButton::clicked, this, &TFrmEditarItemServ::BtnCancelarServicoClick);
}

void TFrmEditarItemServ::Preparar()
{
    m_codigo->clear();
    showDescription({});
    m_quantidade->setText(QStringLiteral("1"));
    m_codigo->setFocus();
}

ServiceItemForm TFrmEditarItemServ::form() const
{
    return {m_codigo->text(), m_descricao->text(), m_quantidade->text(), m_valor->text()};
}

bool TFrmEditarItemServ::eventFilter(QObject* watched, QEvent* event)
{
    // Any loss of focus counts, including a click on Salvar or Cancelar, so the look-up and any
    // not-found message come before the button acts.
    if (watched == m_codigo && event->type() == QEvent::FocusOut)
        EdtCodigoExit();
    return QDialog::eventFilter(watched, event);
}

void TFrmEditarItemServ::EdtCodigoExit()
{
    // The message box of a failed look-up takes the focus too; that is no new exit.
    if (m_searching)
        return;
    m_searching = true;
    BuscarServico();
    m_searching = false;
}

void TFrmEditarItemServ::BuscarServico()
{
    const QString codigo = m_codigo->text().trimmed();
    // An emptied code clears the description without asking the catalogue.
    if (codigo.isEmpty()) {
        showDescription({});
        return;
    }
    runAction(m_dialogs, [&] {
        if (const auto descricao = ServiceCatalog::description(m_conexao, codigo)) {
            showDescription(*descricao);
            return;
        }
        m_dialogs.information(ServiceCatalog::notFoundMessage);
        showDescription({});
        // While the dialog is hidden or closing, the focus is not pulled back to the code field.
        if (isVisible())
            focusIfPossible(m_codigo);
    });
}

void TFrmEditarItemServ::BtnConsultarServicoClick()
{
    // Parented to this dialog and kept after the first use, so the same lookup window, with its
    // state, comes back on each click.
    if (!m_consulta)
        m_consulta = std::make_unique<TFrmConsultarServ>(m_conexao, m_dialogs, this);
    if (m_consulta->exec() != QDialog::Accepted)
        return;
    // setText does not cause a focus-out, so no look-up runs here; the description comes straight
    // from the selection.
    m_codigo->setText(m_consulta->ResultadoSelecao.Codigo);
    showDescription(m_consulta->ResultadoSelecao.Descricao);
    focusIfPossible(m_quantidade);
}

void TFrmEditarItemServ::BtnSalvarServicoClick()
{
    using Field = ServiceItemProblem::Field;
    // The checks work on the raw texts returned by form(); no problem means the line is accepted
    // as typed.
    const auto problem = ServiceItemChecks::check(form());
    if (!problem) {
        accept();
        return;
    }
    m_dialogs.information(problem->message);
    switch (problem->field) {
    case Field::Codigo: focusIfPossible(m_codigo); break;
    case Field::Descricao: focusIfPossible(m_descricao); break;  // read-only, so it passes the focus by
    case Field::Quantidade: focusIfPossible(m_quantidade); break;
    case Field::Valor: focusIfPossible(m_valor); break;
    }
}

void TFrmEditarItemServ::BtnCancelarServicoClick()
{
    reject();
}

void TFrmEditarItemServ::showDescription(const QString& descricao)
{
    // From its start, the whole text in the tip: a catalogue text is longer than the field.
    m_descricao->setText(descricao);
    m_descricao->setCursorPosition(0);
    m_descricao->setToolTip(descricao);
}

void TFrmEditarItemServ::focusIfPossible(QWidget* widget)
{
    // Widgets that are hidden, disabled or have NoFocus are left alone. A problem with Descricao
    // therefore only shows its message.
    if (widget->isVisible() && widget->isEnabled() && widget->focusPolicy() != Qt::NoFocus)
        widget->setFocus();
}
