#pragma once
// The lower half of the tab "Dados da Empresa": the open boletos (DsBoletos) and the
// payments of the company in hand, with "Visualizar", "Liquidar" and "Deletar"; also the
// view and the charge-number search that the tab "Boletos" starts. Each action acts on
// the company that owns the boleto row (OpenBoletos), in the user's reseller scope.
#include "ConsoleSession.h"
#include "DialogService.h"
#include "GridModel.h"
#include "connection/DataSource.h"
#include "controller/ControllerInterfaces.h"
#include "rules/OpenBoletos.h"

#include <QWidget>

#include <functional>
#include <optional>

class QTabWidget;
class QTableView;

class OpenBoletosPanel : public QWidget {
    Q_OBJECT
public:
    // controller is the main window's facade, made after the pages.
    OpenBoletosPanel(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                     const ControllerPtr& controller, TDataSource& dsBoletos, QWidget* parent = nullptr);

    // The code of the company open in the record, which "Liquidar" settles for (0 when none).
    void setOpenCompany(std::function<int()> codigo) { m_openCompany = std::move(codigo); }
    // The payments grid's data source (ControleVendas).
    TDataSource& payments() { return m_dsControleVendas; }
    // The row of a grid showing DsBoletos, viewed: the EFI link, or the bank slip again.
    void visualizarBoleto(QTableView* grid);
    // The charge-number search of the tab "Boletos", shown in the open-boleto columns.
    void pesquisarBoleto(const QString& text);
    // After boletos of that company changed: its open boletos again (bound again after
    // a search), and boletosChanged.
    void afterBoletoChange(const QString& cnpj);
    // Boletos may have been added elsewhere: the rows DsBoletos shows are read again
    // (the same company's open boletos, or the same charge-number search).
    void refreshShown();

public slots:
    void BtnVisualizarBoletoClick();
    void SpeedButton2Click();
    void btnLiquidarClick();
    void PageControl2Change(int index);

signals:
    // A boleto was deleted, cancelled or settled: the company list's counts changed.
    void boletosChanged();
    // A charge of that company was settled: its next due date moved.
    void settled(const QString& cnpj);

private:
    std::optional<OpenBoletoRow> selectedBoleto(QTableView* grid) const;

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    const ControllerPtr& m_controller;
    TDataSource& m_dsBoletos;
    TDataSource m_dsControleVendas;
    GridModel m_qryPesquisaBoleto;

    std::function<int()> m_openCompany;

    QTabWidget* PageControl2 = nullptr;
    QTableView* DBGrid2 = nullptr;
    QTableView* DBGrid1 = nullptr;
    QWidget* pnlBtnVisualizar = nullptr;
    QWidget* pnlBtnLiquidar = nullptr;
    QWidget* pnlBtnDeletarBoleto = nullptr;
};
