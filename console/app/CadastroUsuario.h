#pragma once
// The user register window: lists and searches the users the reseller scope reaches,
// adds, changes and deletes them. The rules live in UserRegister; this window turns
// clicks into its calls and shows the messages through the main window's dialogs.
#include "rules/CompanyList.h"
#include "connection/DbConnection.h"
#include "DialogService.h"
#include "GridModel.h"

#include <QDialog>

#include <optional>

class QComboBox;
class QLineEdit;
class QStackedWidget;
class QTableView;

class TFrmCadastroUsuario : public QDialog {
    Q_OBJECT
public:
    TFrmCadastroUsuario(DbConnection& conexao, DialogService& dialogs, ResellerScope scope, QString nivelUsuario,
                        QWidget* parent = nullptr);

    void DefinirConsulta();
    GridModel& QryUsuarios() { return *m_qryUsuarios; }
    bool isEditing() const { return m_mode != Mode::Browse; }

public slots:
    void EdtPesquisaChange();
    void BtnIncluirClick();
    void BtnAlterarClick();
    void BtnSalvarClick();
    void BtnCancelarClick();
    void BtnExcluirClick();
    void BtnSairClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Mode { Browse, Inserting, Editing };
    int currentRow() const;
    void showList();

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    QString m_nivelUsuario;
    Mode m_mode = Mode::Browse;
    std::optional<int> m_codigo;

    GridModel* m_qryUsuarios;
    QStackedWidget* m_cards;
    QWidget* m_cardLista;
    QWidget* m_cardDados;
    QLineEdit* EdtPesquisa;
    QTableView* GridUsuarios;
    QLineEdit* EdtCodigo;
    QLineEdit* EdtNomeUser;
    QLineEdit* EdtLogin;
    QLineEdit* EdtSenha;
    QLineEdit* EdtRepresentante;
    QComboBox* CbxNIvel;
};
