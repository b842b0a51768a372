/*
 * Runs the holiday register dialog: a grid over a GridModel loaded once from
 * HolidayRegister::listStatement, an edit panel hidden until Novo or Alterar, and buttons that
 * insert, update or delete a holiday. m_mode and m_codigo carry which row is being edited from
 * Novo or Alterar to Salvar, and leaveEditing clears both. Each write checks the Feriados access
 * level inside runAction and then refreshes the grid. A failed save keeps the panel open.
 */
#include "CadastroFeriados.h"

#include "WidgetBuilders.h"
#include "rules/AccessLevel.h"
#include "core/BrFormat.h"
#include "rules/Holidays.h"

#include <QCalendarWidget>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidgetAction>

namespace {

// The calendar button beside a masked date edit.
QToolButton* calendarButton(QLineEdit* edit, QWidget* parent)
{
    // Each call makes a new button with its own menu and calendar; a clicked day is written into
    // the edit in BrFormat's date form, and the menu is closed.
    auto* button = named(new QToolButton(parent), "BtnCalendario");
    button->setText(QStringLiteral("..."));
    button->setPopupMode(QToolButton::InstantPopup);
    auto* menu = new QMenu(button);
    auto* calendar = new QCalendarWidget(menu);
    auto* action = new QWidgetAction(menu);
    action->setDefaultWidget(calendar);
    menu->addAction(action);
    button->setMenu(menu);
    // The edit is the connection's context, so the handler goes away with the edit.
    QObject::connect(calendar, &QCalendarWidget::clicked, edit, [edit, menu](const QDate& date) {
        edit->setText(BrFormat::date(date));
        menu->close();
    });
    return button;
}

} // namespace

TFrmCadFeriado::TFrmCadFeriado(DbConnection& conexao, DialogService& dialogs, QString nivelUsuario, QWidget* parent)
    : QDialog(parent),
      m_conexao(conexao),
      m_dialogs(dialogs),
      m_nivelUsuario(std::move(nivelUsuario)),
      m_qryFeriados(new GridModel(this))
{
    setObjectName(QStringLiteral("FrmCadFeriado"));
    setWindowTitle(QStringLiteral("Cadastro de Feriado"));
    resize(560, 440);
    auto* layout = new QVBoxLayout(this);

    DBGridEh1 = named(new QTableView(this), "DBGridEh1");
    DBGridEh1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGridEh1->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGridEh1->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGridEh1->verticalHeader()->setVisible(false);
    layout->addWidget(DBGridEh1, 1);

    PnlCadastro = named(new QGroupBox(QStringLiteral(" Dados Feriados"), this), "PnlCadastro");
    auto* form = new QFormLayout(PnlCadastro);
    KyDBDateEdit1 = dateEdit(PnlCadastro, "KyDBDateEdit1");
    auto* dateRow = new QHBoxLayout;
    dateRow->addWidget(KyDBDateEdit1);
    dateRow->addWidget(calendarButton(KyDBDateEdit1, PnlCadastro));
    dateRow->addStretch(1);
    form->addRow(QStringLiteral("Data Feriado"), dateRow);
    EditDescricao = named(new QLineEdit(PnlCadastro), "EditDescricao");
    EditDescricao->setMaxLength(100);
    form->addRow(QStringLiteral("Descrição"), EditDescricao);
    auto* editButtons = new QHBoxLayout;
    auto* salvar = named(new QPushButton(QStringLiteral("Salvar"), PnlCadastro), "BtnSalvar");
    auto* cancelar = named(new QPushButton(QStringLiteral("Cancelar"), PnlCadastro), "BtnCancelar");
    editButtons->addStretch(1);
    editButtons->addWidget(salvar);
    editButtons->addWidget(cancelar);
    form->addRow(editButtons);
    // The edit panel starts hidden and is shown only through AlternarEdicao.
    PnlCadastro->setVisible(false);
    layout->addWidget(PnlCadastro);

    auto* bottom = new QHBoxLayout;
    BtnNovo = named(new QPushButton(QStringLiteral("Novo"), this), "BtnNovo");
    BtnAlterar = named(new QPushButton(QStringLiteral("Alterar"), this), "BtnAlterar");
    BtnExcluir = named(new QPushButton(QStringLiteral("Excluir"), this), "BtnExcluir");
    BtnSair = named(new QPushButton(QStringLiteral("Sair"), this), "BtnSair");
    for (QPushButton* b : {BtnNovo, BtnAlterar, BtnExcluir})
        bottom->addWidget(b);
    bottom->addStretch(1);
    bottom->addWidget(BtnSair);
    layout->addLayout(bottom);

    m_qryFeriados->setColumns({{QStringLiteral("data_feriado"), QStringLiteral("Data Feriado")},
                               {QStringLiteral("descricao"), QStringLiteral("Descrição")}});
    m_qryFeriados->setFormat(QStringLiteral("data_feriado"), GridModel::Format::Date);
    bindGrid(DBGridEh1, m_qryFeriados);

    connect(BtnNovo, &QPushButton::clicked, this, &TFrmCadFeriado::BtnNovoClick);
    connect(BtnAlterar, &QPushButton::clicked, this, &TFrmCadFeriado::BtnAlterarClick);
    connect(BtnExcluir, &QPushButton::clicked, this, &TFrmCadFeriado::BtnExcluirClick);
    connect(BtnSair, &QPushButton::clicked, this, &TFrmCadFeriado::BtnSairClick);
    connect(salvar, &QPushButton::clicked, this, &TFrmCadFeriado::BtnSalvarClick);
    connect(cancelar, &QPushButton::clicked, this, &TFrmCadFeriado::BtnCancelarClick);
}

void TFrmCadFeriado::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Shown again in the same run, the list stays as it was.
    if (!m_qryFeriados->hasStatement())
        runAction(m_dialogs, [this] {
            const Statement s = HolidayRegister::listStatement();
            m_qryFeriados->open(m_conexao, s.sql, s.params);
        });
}

int TFrmCadFeriado::currentRow() const
{
    // With no valid current index the first row is used, so Alterar or Excluir with nothing
    // selected act on row 0; only an empty grid gives -1.
    const int row = DBGridEh1->currentIndex().row();
    if (row >= 0 && row < m_qryFeriados->rowCount())
        return row;
    return m_qryFeriados->rowCount() > 0 ? 0 : -1;
}

void TFrmCadFeriado::AlternarEdicao(bool editando)
{
    PnlCadastro->setVisible(editando);
    // Editing disables the grid and every bottom button, Sair included, so Salvar or Cancelar is
    // the only way back to browsing from inside the dialog.
    for (QWidget* w : std::initializer_list<QWidget*>{BtnNovo, BtnAlterar, BtnExcluir, BtnSair, DBGridEh1})
        w->setEnabled(!editando);
}

void TFrmCadFeriado::BtnNovoClick()
{
    // Ignored while already editing, so a half-filled panel is not overwritten.
    if (isEditing())
        return;
    m_mode = Mode::Inserting;
    // m_codigo stays empty for a new row, and it is what the form's codigo gets on save.
    m_codigo.reset();
    KyDBDateEdit1->clear();
    EditDescricao->clear();
    AlternarEdicao(true);
}

void TFrmCadFeriado::BtnAlterarClick()
{
    if (isEditing())
        return;
    const int row = currentRow();
    // Empty grid: nothing opens.
    if (row < 0)
        return;
    m_mode = Mode::Editing;
    // The row's codigo is kept for the save, and the date and description are copied into the
    // edits.
    m_codigo = m_qryFeriados->value(row, QStringLiteral("codigo")).toInt();
    KyDBDateEdit1->setText(BrFormat::date(m_qryFeriados->value(row, QStringLiteral("data_feriado")).toDate()));
    EditDescricao->setText(m_qryFeriados->value(row, QStringLiteral("descricao")).toString());
    AlternarEdicao(true);
}

void TFrmCadFeriado::BtnSalvarClick()
{
    // Outside editing, Salvar only closes the panel.
    if (isEditing()) {
        const bool saved = runAction(m_dialogs, [this] {
            AccessLevel::require(m_nivelUsuario, AccessLevel::Action::Feriados);
            FeriadoForm form;
            form.codigo = m_codigo;
            // A date edit left unfilled leaves dataFeriado at its default instead of being parsed.
            if (!isUnfilledDate(KyDBDateEdit1->text()))
                form.dataFeriado = BrFormat::parseDate(KyDBDateEdit1->text());
            form.descricao = EditDescricao->text();
            // save returns the row's codigo, which is used after the refresh to make the saved
            // holiday the current row again.
            const int codigo = HolidayRegister::save(m_conexao, form);
            m_qryFeriados->refresh(m_conexao);
            for (int row = 0; row < m_qryFeriados->rowCount(); ++row)
                if (m_qryFeriados->value(row, QStringLiteral("codigo")).toInt() == codigo)
                    DBGridEh1->setCurrentIndex(m_qryFeriados->index(row, 0));
        });
        if (!saved)
            return;  // the row is still being edited
    }
    leaveEditing();
}

void TFrmCadFeriado::BtnCancelarClick()
{
    leaveEditing();
}

void TFrmCadFeriado::leaveEditing()
{
    m_mode = Mode::Browse;
    m_codigo.reset();
    AlternarEdicao(false);
}

void TFrmCadFeriado::BtnExcluirClick()
{
    // The confirmation comes before the access check, so a user without the level is asked first
    // and refused afterwards.
    if (!m_dialogs.confirmation(QStringLiteral("Deseja Realmente Excluir o Resgistro?")))
        return;
    runAction(m_dialogs, [this] {
        AccessLevel::require(m_nivelUsuario, AccessLevel::Action::Feriados);
        const int row = currentRow();
        // An empty grid has no codigo to remove, so HolidayRegister::remove gets std::nullopt.
        HolidayRegister::remove(m_conexao, row < 0 ? std::nullopt
                                                   : std::optional<int>(m_qryFeriados->value(row, QStringLiteral("codigo")).toInt()));
        m_qryFeriados->refresh(m_conexao);
    });
}

void TFrmCadFeriado::BtnSairClick()
{
    close();
}
