/*
 * Runs the user register dialog as two stacked cards: a searchable list of users within the
 * reseller scope, and a data card for including or changing one. DefinirConsulta requeries the
 * list on each show, on every change of the search text, on Enter, and after each save or delete,
 * making the first row current when there is one. m_mode and m_codigo carry the row being edited
 * from Incluir or Alterar to Salvar. Saves and deletes go through UserRegister after an access
 * check for Usuarios, and their failures are shown in the boxes chosen at each runAction.
 */
#include "CadastroUsuario.h"

#include "WidgetBuilders.h"
#include "rules/AccessLevel.h"
#include "rules/UserRegister.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QTableView>
#include <QVBoxLayout>

namespace {

// The level column shows the entry's name in place of its index.
class UsuariosModel : public GridModel {
public:
    using GridModel::GridModel;
    // Only the display text of tipo_permissao is replaced, by UserRegister::nivelTexto of the raw
    // Edit-role value; the Edit role and every other column keep the stored data.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override
    {
        if (role == Qt::DisplayRole && index.isValid() &&
            record().fieldName(index.column()) == QStringLiteral("tipo_permissao"))
            return UserRegister::nivelTexto(GridModel::data(index, Qt::EditRole));
        return GridModel::data(index, role);
    }
};

} // namespace

TFrmCadastroUsuario::TFrmCadastroUsuario(DbConnection& conexao, DialogService& dialogs, ResellerScope scope,
                                         QString nivelUsuario, QWidget* parent)
    : QDialog(parent),
      m_conexao(conexao),
      m_dialogs(dialogs),
      m_scope(std::move(scope)),
      m_nivelUsuario(std::move(nivelUsuario)),
      m_qryUsuarios(new UsuariosModel(this))
{
    setObjectName(QStringLiteral("FrmCadastroUsuario"));
    setWindowTitle(QStringLiteral("Cadatro de Usúario"));
    resize(760, 480);
    auto* layout = new QVBoxLayout(this);
    // The list card and the data card share this stacked widget; showList and the Incluir and
    // Alterar handlers switch between them.
    m_cards = named(new QStackedWidget(this), "CardPanel");
    layout->addWidget(m_cards);

    m_cardLista = named(new QWidget, "CardPesquisa");
    auto* lista = new QVBoxLayout(m_cardLista);
    auto* search = new QHBoxLayout;
    search->addWidget(new QLabel(QStringLiteral("Pesquisa"), m_cardLista));
    EdtPesquisa = named(new QLineEdit(m_cardLista), "EdtPesquisa");
    EdtPesquisa->setToolTip(QStringLiteral("Pesquise pelo Codigo,Usuario ou Revenda."));
    EdtPesquisa->setPlaceholderText(EdtPesquisa->toolTip());
    search->addWidget(EdtPesquisa, 1);
    lista->addLayout(search);
    GridUsuarios = named(new QTableView(m_cardLista), "GridUsuarios");
    GridUsuarios->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridUsuarios->setSelectionBehavior(QAbstractItemView::SelectRows);
    GridUsuarios->setSelectionMode(QAbstractItemView::SingleSelection);
    GridUsuarios->verticalHeader()->setVisible(false);
    lista->addWidget(GridUsuarios, 1);
    auto* buttons = new QHBoxLayout;
    auto* sair = named(new QPushButton(QStringLiteral("Sair"), m_cardLista), "BtnSair");
    auto* incluir = named(new QPushButton(QStringLiteral("Incluir"), m_cardLista), "BtnIncluir");
    auto* alterar = named(new QPushButton(QStringLiteral("Alterar"), m_cardLista), "BtnAlterar");
    auto* excluir = named(new QPushButton(QStringLiteral("Excluir"), m_cardLista), "BtnExcluir");
    buttons->addWidget(sair);
    buttons->addStretch(1);
    buttons->addWidget(incluir);
    buttons->addWidget(alterar);
    buttons->addWidget(excluir);
    lista->addLayout(buttons);

    m_cardDados = named(new QGroupBox(QStringLiteral("Dados Usuario")), "CardDados");
    auto* form = new QFormLayout(m_cardDados);
    EdtCodigo = named(new QLineEdit(m_cardDados), "EdtCodigo");
    // The code is for display only: Alterar fills it and Incluir clears it.
    EdtCodigo->setReadOnly(true);
    EdtNomeUser = named(new QLineEdit(m_cardDados), "EdtNomeUser");
    EdtNomeUser->setMaxLength(255);
    EdtLogin = named(new QLineEdit(m_cardDados), "EdtLogin");
    EdtLogin->setMaxLength(255);
    EdtSenha = named(new QLineEdit(m_cardDados), "EdtSenha");
    EdtSenha->setEchoMode(QLineEdit::Password);
    EdtSenha->setToolTip(QStringLiteral("Senha Usuário"));
    EdtRepresentante = named(new QLineEdit(m_cardDados), "EdtRepresentante");
    EdtRepresentante->setMaxLength(20);
    CbxNIvel = named(new QComboBox(m_cardDados), "CbxNIvel");
    // The item order is the level index, 0 for Administrador and 1 for Supervisor; BtnAlterarClick
    // maps the stored level onto it, and Salvar sends currentIndex.
    CbxNIvel->addItems({QStringLiteral("Administrador"), QStringLiteral("Supervisor")});
    form->addRow(QStringLiteral("Codigo"), EdtCodigo);
    form->addRow(QStringLiteral("Nome Do Usuário*"), EdtNomeUser);
    form->addRow(QStringLiteral("Usuário/Login*"), EdtLogin);
    form->addRow(QStringLiteral("Senha*"), EdtSenha);
    form->addRow(QStringLiteral("CNPJ Representante*"), EdtRepresentante);
    form->addRow(QStringLiteral("Nivel de Acesso"), CbxNIvel);
    auto* editButtons = new QHBoxLayout;
    auto* salvar = named(new QPushButton(QStringLiteral("Salvar"), m_cardDados), "BtnSalvar");
    auto* cancelar = named(new QPushButton(QStringLiteral("Cancelar"), m_cardDados), "BtnCancelar");
    editButtons->addStretch(1);
    editButtons->addWidget(salvar);
    editButtons->addWidget(cancelar);
    form->addRow(editButtons);

    m_cards->addWidget(m_cardLista);
    m_cards->addWidget(m_cardDados);

    m_qryUsuarios->setColumns({{QStringLiteral("codigo"), QStringLiteral("Codigo")},
                               {QStringLiteral("usuario"), QStringLiteral("Usuários")},
                               {QStringLiteral("nome"), QStringLiteral("Nome Usuários")},
                               {QStringLiteral("cnpj_representante"), QStringLiteral("CNPJ Revenda")},
                               {QStringLiteral("tipo_permissao"), QStringLiteral("Nivel de acesso")}});
    m_qryUsuarios->setFormat(QStringLiteral("cnpj_representante"), GridModel::Format::Cnpj);
    bindGrid(GridUsuarios, m_qryUsuarios);

    // No button answers Enter: the dialog would take "Sair", the first of its buttons, as
    // its default, and Enter in the search edit closed the window.
    for (QPushButton* b : findChildren<QPushButton*>())
        b->setAutoDefault(false);
    // Both typing and Enter rerun the query, so each keystroke reopens the model with the new
    // filter.
    connect(EdtPesquisa, &QLineEdit::textChanged, this, &TFrmCadastroUsuario::EdtPesquisaChange);
    connect(EdtPesquisa, &QLineEdit::returnPressed, this, &TFrmCadastroUsuario::EdtPesquisaChange);
    connect(sair, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnSairClick);
    connect(incluir, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnIncluirClick);
    connect(alterar, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnAlterarClick);
    connect(excluir, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnExcluirClick);
    connect(salvar, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnSalvarClick);
    connect(cancelar, &QPushButton::clicked, this, &TFrmCadastroUsuario::BtnCancelarClick);
}

void TFrmCadastroUsuario::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Every show returns to the list card and requeries.
    showList();
    runAction(m_dialogs, [this] { DefinirConsulta(); });
}

void TFrmCadastroUsuario::DefinirConsulta()
{
    const Statement s = UserRegister::listStatement(EdtPesquisa->text(), m_scope);
    m_qryUsuarios->open(m_conexao, s.sql, s.params);
    // The first row becomes current after each query, so currentRow has a row whenever the list is
    // not empty.
    if (m_qryUsuarios->rowCount() > 0)
        GridUsuarios->setCurrentIndex(m_qryUsuarios->index(0, 0));
}

int TFrmCadastroUsuario::currentRow() const
{
    const int row = GridUsuarios->currentIndex().row();
    // An invalid current index gives -1, which Alterar ignores and Excluir reports.
    return row >= 0 && row < m_qryUsuarios->rowCount() ? row : -1;
}

void TFrmCadastroUsuario::showList()
{
    m_cards->setCurrentWidget(m_cardLista);
}

void TFrmCadastroUsuario::EdtPesquisaChange()
{
    runAction(m_dialogs, [this] { DefinirConsulta(); });
}

void TFrmCadastroUsuario::BtnIncluirClick()
{
    m_mode = Mode::Inserting;
    m_codigo.reset();
    // The password edit is no field of the row: it keeps what was typed before.
    for (QLineEdit* edit : {EdtCodigo, EdtNomeUser, EdtLogin, EdtRepresentante})
        edit->clear();
    // An index of -1 leaves no level chosen, and that -1 goes to the form on save unless the user
    // picks a level.
    CbxNIvel->setCurrentIndex(-1);
    m_cards->setCurrentWidget(m_cardDados);
}

void TFrmCadastroUsuario::BtnAlterarClick()
{
    const int row = currentRow();
    if (row < 0)
        return;
    m_mode = Mode::Editing;
    m_codigo = m_qryUsuarios->value(row, QStringLiteral("codigo")).toInt();
    EdtCodigo->setText(QString::number(*m_codigo));
    EdtNomeUser->setText(m_qryUsuarios->value(row, QStringLiteral("nome")).toString());
    EdtLogin->setText(m_qryUsuarios->value(row, QStringLiteral("usuario")).toString());
    EdtRepresentante->setText(m_qryUsuarios->value(row, QStringLiteral("cnpj_representante")).toString());
    const QVariant nivel = m_qryUsuarios->value(row, QStringLiteral("tipo_permissao"));
    // A null level, or any value other than 0 or 1, shows no level; for example, a stored 2 gives
    // -1.
    const int index = nivel.isNull() ? -1 : nivel.toInt();
    CbxNIvel->setCurrentIndex(index == 0 || index == 1 ? index : -1);
    // The password edit is not filled from the row, so Salvar sends whatever it holds, which is
    // empty after a previous save.
    m_cards->setCurrentWidget(m_cardDados);
}

void TFrmCadastroUsuario::BtnSalvarClick()
{
    if (m_mode == Mode::Browse)
        return;
    // The access check is its own runAction with the default display, so a refused level stops the
    // save before the form is built.
    if (!runAction(m_dialogs, [this] { AccessLevel::require(m_nivelUsuario, AccessLevel::Action::Usuarios); }))
        return;
    UsuarioForm form;
    form.codigo = m_codigo;
    form.nome = EdtNomeUser->text();
    form.usuario = EdtLogin->text();
    form.senha = EdtSenha->text();
    form.cnpjRepresentante = EdtRepresentante->text();
    // currentIndex is the level index, or -1 when none is chosen.
    form.tipoPermissao = CbxNIvel->currentIndex();
    int codigo = 0;
    // The register reports its own failures through the message dialog, not the
    // standard error box, and keeps the edit card with the row still being edited.
    if (!runAction(m_dialogs, [&] { codigo = UserRegister::save(m_conexao, m_scope, form); },
                   {FailureDisplay::Box::Information, {}, {}}))
        return;
    // Reached only after a successful save: back to browsing, the message, the list card and a
    // cleared password, then the requery with the saved codigo made current when it is among the
    // rows.
    m_mode = Mode::Browse;
    m_codigo.reset();
    m_dialogs.information(QStringLiteral("Dados salvos com sucesso!"));
    showList();
    EdtSenha->clear();
    runAction(m_dialogs, [&] {
        DefinirConsulta();
        for (int row = 0; row < m_qryUsuarios->rowCount(); ++row)
            if (m_qryUsuarios->value(row, QStringLiteral("codigo")).toInt() == codigo)
                GridUsuarios->setCurrentIndex(m_qryUsuarios->index(row, 0));
    });
}

void TFrmCadastroUsuario::BtnCancelarClick()
{
    m_mode = Mode::Browse;
    m_codigo.reset();
    showList();
}

void TFrmCadastroUsuario::BtnExcluirClick()
{
    // Nothing current: a message is shown instead of a silent return.
    const int row = currentRow();
    if (row < 0) {
        m_dialogs.information(QStringLiteral("Selecione um usuário para excluir."));
        return;
    }
    // Here the access check comes before the confirmation, so a user without the level is never
    // asked.
    if (!runAction(m_dialogs, [this] { AccessLevel::require(m_nivelUsuario, AccessLevel::Action::Usuarios); }))
        return;
    const QString usuario = m_qryUsuarios->value(row, QStringLiteral("usuario")).toString();
    if (!m_dialogs.confirmation(QStringLiteral("Deseja realmente excluir o usuário ") + usuario + u'?'))
        return;
    // A refused deletion goes to a plain message box with its own prefix.
    if (!runAction(m_dialogs,
                   [&] {
                       // The codigo is read from the same row whose login the confirmation named.
                       UserRegister::remove(m_conexao, m_scope,
                                            m_qryUsuarios->value(row, QStringLiteral("codigo")).toInt());
                   },
                   {FailureDisplay::Box::Message, QStringLiteral("Erro ao excluir: "), {}}))
        return;
    m_dialogs.information(QStringLiteral("Usuário excluído com sucesso!"));
    // The list is requeried after a delete, which makes its first row current again.
    runAction(m_dialogs, [this] { DefinirConsulta(); });
}

void TFrmCadastroUsuario::BtnSairClick()
{
    close();
}
