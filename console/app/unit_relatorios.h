#pragma once
// The reports chooser opened from the company list: one report type ("CLIENTES
// ATIVOS"), "Gerar" previews it through the dialog service, "Voltar" closes.
#include "rules/CompanyList.h"
#include "DialogService.h"

#include <QDate>
#include <QDialog>

#include <functional>

class QComboBox;
class QPushButton;

class Tform_relatorios : public QDialog {
    Q_OBJECT
public:
    Tform_relatorios(DbConnection& conexao, DialogService& dialogs, ResellerScope scope,
                     std::function<QDate()> today, QWidget* parent = nullptr);

public slots:
    void btn_gerarClick();
    void btn_voltarClick();

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    std::function<QDate()> m_today;
    QComboBox* cmb_tipo_relatorios = nullptr;
    QPushButton* btn_gerar = nullptr;
    QPushButton* btn_voltar = nullptr;
};
