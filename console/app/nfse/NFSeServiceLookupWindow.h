#pragma once
// "Consultar Serviços": the service catalogue searched by description; "Carregar" or a
// double click hands the current entry back in ResultadoSelecao and ends with OK.
// Statements are ServiceCatalog's.
#include "DialogService.h"
#include "GridModel.h"

#include <QDialog>

class QLineEdit;
class QTableView;

class TFrmConsultarServ : public QDialog {
    Q_OBJECT
public:
    struct TResultadoSelecao {
        QString Codigo;
        QString Descricao;
    };

    TFrmConsultarServ(DbConnection& conexao, DialogService& dialogs, QWidget* parent = nullptr);

    TResultadoSelecao ResultadoSelecao;

public slots:
    void DefinirConsulta();
    void FormShow();
    void EdtPesquisaServChange();
    void BtnCarregarClick();
    void DBGridEh1DblClick();
    void BtnCancelarClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    GridModel m_qryServicos;
    QLineEdit* m_pesquisa;
    QTableView* m_grid;
};
