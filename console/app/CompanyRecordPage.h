#pragma once
// The main window's tab "Dados da Empresa": for now the controls that the access level
// and the boleto counter touch (due date, "Gravar", "Sair", "Gerar Boleto", the
// quantity panel and the hidden boleto number). The record's own edits and actions
// are built into this page.
#include "ConsoleSession.h"
#include "DialogService.h"

#include <QWidget>

class QLineEdit;

class CompanyRecordPage : public QWidget {
    Q_OBJECT
public:
    CompanyRecordPage(DialogService& dialogs, const ConsoleSession& session, QWidget* parent = nullptr);

    // The boleto counter read at start-up (edtNrBoleto).
    void setNrBoleto(const QString& number);

public slots:
    void Button10Click();

signals:
    // "Sair": back to the company list.
    void leaveRequested();

private:
    DialogService& m_dialogs;
    const ConsoleSession& m_session;
    QLineEdit* edtNrBoleto = nullptr;
};
