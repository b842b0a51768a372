// The console's start-up, shared by both builds, and the set-up run that
// scripts/run.sh uses:
//   carvomel --setup --server H --port P --database D --user U [--master-cnpj C] [--socket S]
// with the database password in CARVOMEL_DB_PASSWORD and the administrator's in
// CARVOMEL_ADMIN_PASSWORD (generated and printed once when unset); and
//   carvomel --protect
// which reads one value from its input and prints it in the protected form that
// Carvomel.ini and Config_Mysql.ini take for passwords and credentials.
#include "ConsoleMain.h"

#include "common/SecretProtection.h"
#include "settings/InstallSetup.h"
#include "Aguardando.h"
#include "Localization.h"
#include "CadastroFeriados.h"
#include "CadastroUsuario.h"
#include "NFSeIssuerWindow.h"
#include "NFSeListWindow.h"
#include "settings/InstallationSettings.h"
#include "ReajusteClientes.h"
#include "Style.h"
#include "WindowTitleFit.h"
#include "uWeb.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QCoreApplication>
#include <QScreen>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

namespace {

int runSetup(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("setup"), QStringLiteral("Write the settings and the first administrator.")},
                       {QStringLiteral("server"), QStringLiteral("Database server."), QStringLiteral("host")},
                       {QStringLiteral("port"), QStringLiteral("Database port."), QStringLiteral("port"),
                        QStringLiteral("3306")},
                       {QStringLiteral("database"), QStringLiteral("Schema."), QStringLiteral("name")},
                       {QStringLiteral("user"), QStringLiteral("Database user."), QStringLiteral("user")},
                       {QStringLiteral("master-cnpj"), QStringLiteral("Master representative CNPJ."),
                        QStringLiteral("cnpj")},
                       {QStringLiteral("socket"), QStringLiteral("Local socket of the data layer."),
                        QStringLiteral("path")}});
    parser.process(app);

    SetupRequest request;
    request.database.servidor = parser.value(QStringLiteral("server"));
    request.database.porta = parser.value(QStringLiteral("port")).toInt();
    request.database.database = parser.value(QStringLiteral("database"));
    request.database.usuario = parser.value(QStringLiteral("user"));
    request.database.senha = qEnvironmentVariable("CARVOMEL_DB_PASSWORD");
    request.masterCnpj = parser.isSet(QStringLiteral("master-cnpj")) ? parser.value(QStringLiteral("master-cnpj"))
                                                                      : qEnvironmentVariable("CARVOMEL_MASTER_CNPJ");
    request.adminPassword = qEnvironmentVariable("CARVOMEL_ADMIN_PASSWORD");
    request.socket = parser.value(QStringLiteral("socket"));
    try {
        const SetupResult result = InstallSetup::run(InstallationSettings::installationFolder(), request);
        std::printf("CNPJ do representante principal: %s\n", qPrintable(result.masterCnpj));
        if (result.administratorCreated)
            std::printf("Usuário administrador: %s\n", InstallSetup::administratorLogin);
        if (!result.generatedPassword.isEmpty())
            std::printf("Senha gerada do administrador (mostrada só agora): %s\n",
                        qPrintable(result.generatedPassword));
        return 0;
    } catch (const Error& e) {
        std::fprintf(stderr, "%s\n%s\n", e.what(), qPrintable(e.detail()));
        return 1;
    }
}

// The key is this user's (secretKeyPath), so the value must be protected by the user
// who runs the console. The value is read from the input, never from the command line,
// where other users of the machine could see it.
int runProtect()
{
    std::string value;
    std::getline(std::cin, value);
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    try {
        std::printf("%s\n", common::protectSecret(value).c_str());
        return 0;
    } catch (const common::Error& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
}

} // namespace

int runConsole(int argc, char** argv, const ConsoleEdition& edition)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--setup") == 0)
            return runSetup(argc, argv);
    if (argc == 2 && std::strcmp(argv[1], "--protect") == 0)
        return runProtect();

    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Carvomel"));
    Localization::applyBrazilianPortuguese(app);
    if (edition.visualStyle)
        Style::apply(app, QString::fromLatin1(Style::amethystKamri));
    WindowTitleFit::install();

    QtDialogService dialogs;
    TForm1 form(dialogs, InstallationSettings::installationFolder(), edition);
    dialogs.setParent(&form);
    if (edition.mainMenu) {
        form.setMenuWindow(QStringLiteral("Usurios1"), [&form] {
            return new TFrmCadastroUsuario(form.conexao(), form.KyMsgDlg1(), form.scope(), form.NivelUsuario(),
                                           &form);
        });
        form.setMenuWindow(QStringLiteral("Feriados1"), [&form] {
            return new TFrmCadFeriado(form.conexao(), form.KyMsgDlg1(), form.NivelUsuario(), &form);
        });
        form.setMenuWindow(QStringLiteral("Reajuste1"), [&form] {
            return new TFrmRajusteAnual(form.conexao(), form.KyMsgDlg1(), form.scope(), form.NivelUsuario(), &form);
        });
        form.setMenuWindow(QStringLiteral("Certificado1"), [&form] {
            return new TFrmCertificado(form.conexao(), form.KyMsgDlg1(), form.settings(), form.scope(), &form);
        });
        form.setMenuWindow(QStringLiteral("NFSe1"), [&form] {
            return new TFrmConsultaNFSe(form.conexao(), form.KyMsgDlg1(), form.scope(), form.settings(), &form);
        });
    }
    if (edition.waitOverlay)
        FrmAguardar = new TFrmAguardar(&form);
    // The report windows are created with their windows.
    // Without a window manager (Xvfb) showMaximized alone leaves the size hint.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        form.setGeometry(screen->availableGeometry());
    form.showMaximized();
    return app.exec();
}
