#pragma once
// The main window's tab "Cancelados": the cancelled companies of the logged-in
// reseller's scope (DsInativos).
#include "ConsoleSession.h"
#include "GridModel.h"

#include <QSqlRecord>

#include <QWidget>

class QTableView;

class CancelledPage : public QWidget {
    Q_OBJECT
public:
    CancelledPage(DbConnection& conexao, const ConsoleSession& session, QWidget* parent = nullptr);

    GridModel& QryInativos() { return m_qryInativos; }
    // fnc_consulta("CANCELADOS"). Throws DbError.
    void fnc_consulta();
    // The current row of the cancelled list; empty when there is none.
    QSqlRecord currentRecord() const;

signals:
    // Double click: the current cancelled company goes to the record tab.
    void openCompanyRequested();

private:
    DbConnection& m_conexao;
    const ConsoleSession& m_session;
    GridModel m_qryInativos;
    QTableView* dbg_clientes_cancelados = nullptr;
};
