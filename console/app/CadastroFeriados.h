#pragma once
// The holiday register window: browses the national holidays and edits one at a time
// in its edit panel; while editing, the grid and the other buttons are disabled. The
// statements live in HolidayRegister.
#include "connection/DbConnection.h"
#include "DialogService.h"
#include "GridModel.h"

#include <QDialog>

#include <optional>

class QGroupBox;
class QLineEdit;
class QPushButton;
class QTableView;

class TFrmCadFeriado : public QDialog {
    Q_OBJECT
public:
    TFrmCadFeriado(DbConnection& conexao, DialogService& dialogs, QString nivelUsuario, QWidget* parent = nullptr);

    GridModel& QryFeriados() { return *m_qryFeriados; }
    bool isEditing() const { return m_mode != Mode::Browse; }
    void AlternarEdicao(bool editando);

public slots:
    void BtnNovoClick();
    void BtnAlterarClick();
    void BtnExcluirClick();
    void BtnSalvarClick();
    void BtnCancelarClick();
    void BtnSairClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    enum class Mode { Browse, Inserting, Editing };
    int currentRow() const;
    void leaveEditing();

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    QString m_nivelUsuario;
    Mode m_mode = Mode::Browse;
    std::optional<int> m_codigo;

    GridModel* m_qryFeriados;
    QTableView* DBGridEh1;
    QPushButton* BtnNovo;
    QPushButton* BtnAlterar;
    QPushButton* BtnExcluir;
    QPushButton* BtnSair;
    QGroupBox* PnlCadastro;
    QLineEdit* KyDBDateEdit1;
    QLineEdit* EditDescricao;
};
