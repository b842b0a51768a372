/*
 * Runs the installation set-up. It settles the master representative's CNPJ, writes the data
 * layer's settings into Carvomel.ini, and connects with them to create an administrator when that
 * CNPJ has no user. It then creates the PDF folder and writes Config_Mysql.ini. The steps run in
 * that order: the CNPJ is checked before any file is written, and Config_Mysql.ini comes last so
 * that its presence marks a completed run.
 */
#include "settings/InstallSetup.h"

#include "settings/InstallationSettings.h"
#include "rules/Login.h"

#include "common/IniFile.h"
#include "common/SecretProtection.h"

#include <QDir>
#include <QRandomGenerator>

namespace {

// Sets the [Database] and [Representative] keys on the loaded Carvomel.ini and keeps its other
// lines.
void writeInstallationSettings(const QString& path, const SetupRequest& request, const QString& masterCnpj)
{
    try {
        auto ini = common::IniFile::load(path.toStdString());
        const auto& db = request.database;
        ini.setValue("Database", "Server", db.servidor.toStdString());
        ini.setValue("Database", "Port", std::to_string(db.porta));
        ini.setValue("Database", "Schema", db.database.toStdString());
        ini.setValue("Database", "User", db.usuario.toStdString());
        ini.setValue("Database", "Password", common::protectSecret(db.senha.toStdString()));
        // An empty socket writes nothing, so a Socket key already in the file keeps its value.
        if (!request.socket.isEmpty())
            ini.setValue("Database", "Socket", request.socket.toStdString());
        ini.setValue("Representative", "MasterCnpj", masterCnpj.toStdString());
        ini.save(path.toStdString());
    } catch (const common::Error& e) {
        throwConsoleError(e);
    }
}

} // namespace

namespace InstallSetup {

QString generatePassword()
{
    static const QString alphabet = QStringLiteral("abcdefghjkmnpqrstuvwxyzABCDEFGHJKLMNPQRSTUVWXYZ23456789");
    QString out;
    // Each of the 20 characters is an index drawn by bounded() in [0, alphabet size) from the
    // system generator.
    for (int i = 0; i < 20; ++i)
        out += alphabet[int(QRandomGenerator::system()->bounded(quint32(alphabet.size())))];
    return out;
}

bool ensureAdministrator(DbConnection& db, const QString& masterCnpj, const QString& password)
{
    // Any user of the master CNPJ, administrator or not, counts; one existing row means no insert
    // and false.
    const QVariant users = db.scalar(QStringLiteral("SELECT COUNT(*) FROM usuarios WHERE cnpj_representante = :cnpj"),
                                     {{QStringLiteral(":cnpj"), masterCnpj}});
    if (users.toLongLong() > 0)
        return false;
    // The password goes in as Login::md5, the digest the login compares, with tipo_permissao 0,
    // the administrator level.
    db.exec(QStringLiteral("INSERT INTO usuarios (nome, usuario, senha, token, cnpj_representante, tipo_permissao) "
                           "VALUES ('Administrador', :usuario, :senha, '0', :cnpj, 0)"),
            {{QStringLiteral(":usuario"), QString::fromLatin1(administratorLogin)},
             {QStringLiteral(":senha"), Login::md5(password)},
             {QStringLiteral(":cnpj"), masterCnpj}});
    return true;
}

SetupResult run(const QString& folder, const SetupRequest& request)
{
    const QString settingsPath = QDir(folder).filePath(QStringLiteral("Carvomel.ini"));
    SetupResult result;
    // Digits only, so a formatted CNPJ with dots, slash and dash becomes its 14 digits; then
    // Carvomel.ini's value, then the default.
    result.masterCnpj = Login::onlyNumbers(request.masterCnpj);
    if (result.masterCnpj.isEmpty())
        result.masterCnpj = InstallationSettings::loadFile(settingsPath).masterRepresentativeCnpj();
    if (result.masterCnpj.isEmpty())
        result.masterCnpj = QString::fromLatin1(defaultMasterCnpj);
    // Carvomel.ini's MasterCnpj is not stripped to digits, so a formatted value there fails this
    // check.
    if (result.masterCnpj.size() != 14)
        throw ValidationError(QStringLiteral("O CNPJ do representante principal deve ter 14 dígitos."));

    writeInstallationSettings(settingsPath, request, result.masterCnpj);

    // The data layer connects with the same values as Config_Mysql.ini, plus the socket.
    DbSettings settings = ConfigMysqlFile::toDbSettings(request.database);
    settings.socket = request.socket;
    DbConnection db(settings);
    QString password = request.adminPassword;
    if (password.isEmpty())
        password = generatePassword();
    result.administratorCreated = ensureAdministrator(db, result.masterCnpj, password);
    // The password is reported only when this run created the administrator and generated it;
    // otherwise it is discarded.
    if (result.administratorCreated && request.adminPassword.isEmpty())
        result.generatedPassword = password;

    // The bank run writes each slip's PDF into a folder of its due date under
    // boleto/gerados, and creates only that last level: the installation brings the rest.
    const QString pdfBase = QDir(folder).filePath(QStringLiteral("boleto/gerados"));
    // mkpath also creates missing parent folders and succeeds when the folder already exists; this
    // is efi()'s default PdfFolder.
    if (!QDir().mkpath(pdfBase))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(pdfBase));

    // Last: its existence tells scripts/run.sh (and the console) that the set-up is done,
    // so a failed run is repeated in full.
    ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder), request.database);
    return result;
}

} // namespace InstallSetup
