// The console's start-up, shared by both builds, and the runs without a window that
// the options choose (their texts are in `usage` below): --setup, which scripts/run.sh
// uses, --protect, and --help.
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

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include <termios.h>
#include <unistd.h>

namespace {

int runSetup(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addOptions({{QStringLiteral("setup"), QStringLiteral("Grava as configurações e o primeiro administrador.")},
                       {QStringLiteral("server"), QStringLiteral("Servidor do banco de dados."), QStringLiteral("host")},
                       {QStringLiteral("port"), QStringLiteral("Porta do banco de dados."), QStringLiteral("porta"),
                        QStringLiteral("3306")},
                       {QStringLiteral("database"), QStringLiteral("Banco de dados."), QStringLiteral("nome")},
                       {QStringLiteral("user"), QStringLiteral("Usuário do banco de dados."), QStringLiteral("usuario")},
                       {QStringLiteral("master-cnpj"), QStringLiteral("CNPJ do representante principal."),
                        QStringLiteral("cnpj")},
                       {QStringLiteral("socket"), QStringLiteral("Socket local da camada de dados."),
                        QStringLiteral("caminho")}});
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

// What --help prints; %1 is the program's name.
const char* const usage =
    "Uso: %1 [opção]\n"
    "Sem opção, abre o console.\n"
    "\n"
    "Opções:\n"
    "  --protect    pede um valor (uma senha ou credencial), sem mostrá-lo no terminal, e\n"
    "               escreve a sua forma protegida (enc:v1:...), que Carvomel.ini e\n"
    "               Config_Mysql.ini aceitam no lugar do valor; só o usuário que a gerou\n"
    "               a lê de volta.\n"
    "  --setup --server SERVIDOR [--port PORTA] --database BANCO --user USUARIO\n"
    "        [--master-cnpj CNPJ] [--socket CAMINHO]\n"
    "               grava Config_Mysql.ini e Carvomel.ini na pasta de instalação e cria o\n"
    "               administrador do representante principal. A senha do banco vem de\n"
    "               CARVOMEL_DB_PASSWORD; a do administrador, de CARVOMEL_ADMIN_PASSWORD\n"
    "               (sem ela, uma senha é gerada e mostrada uma vez); o CNPJ principal, de\n"
    "               --master-cnpj ou CARVOMEL_MASTER_CNPJ.\n"
    "  --help, -h   mostra estas opções.\n"
    "\n"
    "A pasta de instalação é a do programa, ou CARVOMEL_HOME.\n";

int runHelp(const char* program)
{
    const char* slash = std::strrchr(program, '/');
    std::fputs(qPrintable(QString::fromUtf8(usage).arg(QString::fromLocal8Bit(slash ? slash + 1 : program))), stdout);
    return 0;
}

// Echo stays off while the value is typed on a terminal, and comes back on every way
// out, a Ctrl+C included: a shell left without echo looks broken.
termios savedTerminal;
volatile std::sig_atomic_t echoIsOff = 0;

void restoreEchoAndStop(int signal)
{
    if (echoIsOff)
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

class HiddenInput {
public:
    HiddenInput()
    {
        if (!isatty(STDIN_FILENO) || tcgetattr(STDIN_FILENO, &savedTerminal) != 0)
            return;
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(signal, restoreEchoAndStop);
        termios hidden = savedTerminal;
        hidden.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        echoIsOff = tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden) == 0;
    }
    ~HiddenInput()
    {
        if (!echoIsOff)
            return;
        tcsetattr(STDIN_FILENO, TCSANOW, &savedTerminal);
        echoIsOff = 0;
        // The Enter typed was not echoed either.
        std::fputs("\n", stderr);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;
};

// The key is this user's (secretKeyPath), so the value must be protected by the user
// who runs the console. The value is read from the input, never from the command line,
// where other users of the machine could see it; the prompt goes to the error output,
// so the protected value is all that the standard output holds.
int runProtect()
{
    std::string value;
    {
        const HiddenInput hidden;
        std::fputs("Valor a proteger: ", stderr);
        std::fflush(stderr);
        std::getline(std::cin, value);
    }
    if (!value.empty() && value.back() == '\r')
        value.pop_back();
    // An empty value protected would stand in the file for a password nobody typed.
    if (value.empty()) {
        std::fputs("Nenhum valor informado: nada foi protegido.\n", stderr);
        return 1;
    }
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
        if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0)
            return runHelp(argv[0]);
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
