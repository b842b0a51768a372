/*
 * Shows the four connection settings as line edits, with the password hidden. load copies a
 * ConfigMysql into the edits. On "Gravar" the edits are written to the file named by setArquivo,
 * then applied to the live DbConnection, and saved is emitted.
 */
#include "DatabaseSettingsPage.h"

#include "WidgetBuilders.h"

#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>

DatabaseSettingsPage::DatabaseSettingsPage(DbConnection& conexao, DialogService& dialogs, QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("TabConfiguraBanco"));
    auto* form = new QFormLayout(this);
    lblServidor = named(new QLineEdit(this), "lblServidor");
    lblDatabase = named(new QLineEdit(this), "lblDatabase");
    lblUsuario = named(new QLineEdit(this), "lblUsuario");
    lblSenha = named(new QLineEdit(this), "lblSenha");
    lblSenha->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Servidor"), lblServidor);
    form->addRow(QStringLiteral("Database"), lblDatabase);
    form->addRow(QStringLiteral("Usuario"), lblUsuario);
    form->addRow(QStringLiteral("Senha"), lblSenha);
    auto* gravar = button(QStringLiteral("Gravar"), this, "Button6");
    form->addRow(gravar);
    connect(gravar, &QPushButton::clicked, this, &DatabaseSettingsPage::Button6Click);
}

void DatabaseSettingsPage::load(const ConfigMysql& config)
{
    lblServidor->setText(config.servidor);
    lblDatabase->setText(config.database);
    lblSenha->setText(config.senha);
    lblUsuario->setText(config.usuario);
}

void DatabaseSettingsPage::configurabd()
{
    // Starts from the connection's current settings, so any field this page does not show keeps
    // its value.
    DbSettings settings = m_conexao.settings();
    settings.database = lblDatabase->text();
    settings.host = lblServidor->text();
    settings.user = lblUsuario->text();
    settings.password = lblSenha->text();
    m_conexao.setSettings(settings);
}

void DatabaseSettingsPage::Button6Click()
{
    // The steps run in order inside the lambda. A throw from reading or writing the file stops it
    // before the connection is changed, before saved is emitted and before the success message.
    runAction(m_dialogs, [this] {
        ConfigMysql config;
        config.servidor = lblServidor->text();
        config.database = lblDatabase->text();
        config.senha = lblSenha->text();
        config.usuario = lblUsuario->text();
        // A port written by the set-up run survives "Gravar".
        if (ConfigMysqlFile::exists(m_arquivo))
            config.porta = ConfigMysqlFile::read(m_arquivo).porta;
        ConfigMysqlFile::write(m_arquivo, config);
        configurabd();
        emit saved();
        m_dialogs.information(QStringLiteral("Concluido!"));
    });
}
