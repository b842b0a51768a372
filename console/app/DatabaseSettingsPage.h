#pragma once
// The main window's tab "Configura Banco": the four settings of Config_Mysql.ini and
// "Gravar", which writes the file and hands the settings to the connection.
#include "DialogService.h"
#include "connection/DbConnection.h"
#include "settings/ConfigMysql.h"

#include <QWidget>

class QLineEdit;

class DatabaseSettingsPage : public QWidget {
    Q_OBJECT
public:
    DatabaseSettingsPage(DbConnection& conexao, DialogService& dialogs, QWidget* parent = nullptr);

    // The full path of Config_Mysql.ini that "Gravar" writes.
    void setArquivo(const QString& arquivo) { m_arquivo = arquivo; }
    void load(const ConfigMysql& config);
    // Copies the four edits into the connection (database, server, user, password).
    void configurabd();

public slots:
    void Button6Click();

signals:
    // The file was written: the console is configured from now on.
    void saved();

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    QString m_arquivo;
    QLineEdit* lblServidor = nullptr;
    QLineEdit* lblDatabase = nullptr;
    QLineEdit* lblUsuario = nullptr;
    QLineEdit* lblSenha = nullptr;
};
