#pragma once
// The annual fee readjustment window: a date window, the companies whose registration
// anniversary falls in it with a mark each, the readjustments logged for the current
// company, and "Reajustar". The rules live in FeeReadjustment.
#include "DialogService.h"
#include "rules/FeeReadjustment.h"
#include "GridModel.h"

#include <QAbstractTableModel>
#include <QDate>
#include <QDialog>

#include <functional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QTableView;

// The company grid's rows; the first column is the mark, a check box the user toggles.
class ReadjustmentTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Column { Selecione, Codigo, Razao, Cnpj, Data, Vencimento, ValorMensal, Count };

    using QAbstractTableModel::QAbstractTableModel;
    void setRows(std::vector<ReadjustmentRow> rows);
    std::vector<ReadjustmentRow>& rows() { return m_rows; }
    // After the rows were changed in place.
    void rowsChanged();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<ReadjustmentRow> m_rows;
};

class TFrmRajusteAnual : public QDialog {
    Q_OBJECT
public:
    // nivel: the logged-in user's access level, checked again when "Reajustar" runs.
    TFrmRajusteAnual(DbConnection& conexao, DialogService& dialogs, ResellerScope scope, QString nivel,
                     QWidget* parent = nullptr);

    void setToday(std::function<QDate()> today) { m_today = std::move(today); }
    ReadjustmentTableModel& qryEmpresasReajuste() { return m_empresas; }
    GridModel& qryLogReajuste() { return m_log; }

    void FormShow();
    void AbrirConsulta();
    void ReajustarValores();

public slots:
    void SpeedButton1Click();
    void dsEmpresasReajusteDataChange();
    void DBGridEh1CellClick(const QModelIndex& index);
    void EdtPercentualChange();
    void EdtValorChange();
    void BtnReajustarClick();
    void BtnSairClick();

signals:
    // Monthly fees were raised (also when a failure stopped the run after some).
    void feesReadjusted();

protected:
    void showEvent(QShowEvent* event) override;

private:
    int currentRow() const;
    ReadjustmentSearch readSearch() const;

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    QString m_nivel;
    std::function<QDate()> m_today;
    ReadjustmentTableModel m_empresas;
    GridModel m_log;

    QLineEdit* DateAnualIni = nullptr;
    QLineEdit* DateAnualFim = nullptr;
    QCheckBox* CbxSomenteumAno = nullptr;
    QPushButton* SpeedButton1 = nullptr;
    QTableView* DBGridEh1 = nullptr;
    QTableView* DBGridEh2 = nullptr;
    QLineEdit* EdtPercentual = nullptr;
    QLineEdit* EdtValor = nullptr;
    QPushButton* BtnReajustar = nullptr;
    QPushButton* BtnSair = nullptr;
};
