/*
 * The list window's actions on one stored note: transmit, cancel, print and e-mail. Transmitting
 * and cancelling re-read the note row by its id (transmitting also reads its items) and hand it to
 * a new TNFSeService that serves only that call. Printing passes the listed note's XML, state and
 * id to the service. Mailing does not use the service: it writes the note's XML and PDF into the
 * installation folder when they are missing, then sends them by SMTP with the password revealed
 * from the settings.
 */
#include "NFSeServiceActions.h"

#include "NFSeIssuerSettings.h"
#include "NFSeBatch.h"
#include "NFSeDanfse.h"
#include "NFSeFiles.h"
#include "NFSeListMailing.h"
#include "NFSeSettings.h"
#include "NFSeService.h"

#include "common/SmtpMailer.h"

#include <QDir>

namespace {

// Throws an Error whose user text is "NFS-e não encontrada." and whose detail names the id when no
// stored row has this id.
NFSeNote storedNote(DbConnection& db, int id)
{
    std::optional<NFSeNote> note = NFSeRecords::note(db, id);
    if (!note)
        throw Error(QStringLiteral("NFS-e não encontrada."), QStringLiteral("nfse_emitidas.id %1").arg(id));
    return *note;
}

// Returns the path when its file is written and an empty string otherwise, so only files that
// exist are given to the message.
QString existing(const QString& path)
{
    return NFSeFiles::isWritten(path) ? path : QString();
}

} // namespace

NFSeServiceActions::NFSeServiceActions(DbConnection& conexao, DialogService& dialogs,
                                       InstallationSettings settings)
    : m_conexao(conexao), m_dialogs(dialogs), m_settings(std::move(settings))
{
}

void NFSeServiceActions::TransmitirNota(int id)
{
    NFSeNote note = storedNote(m_conexao, id);
    const std::vector<NFSeItem> items = NFSeRecords::items(m_conexao, id);
    // A new service for this one action, as TNFSeService expects; it configures the component and
    // opens the certificate itself.
    TNFSeService service(m_conexao, m_dialogs, m_settings);
    service.setWaitMessage(*m_wait);
    service.TransmitirNota(note, items);
}

void NFSeServiceActions::CancelarNota(int id, const QString& motivo)
{
    NFSeNote note = storedNote(m_conexao, id);
    TNFSeService(m_conexao, m_dialogs, m_settings).CancelarNota(note, motivo);
}

void NFSeServiceActions::ImprimirNota(const NFSeList::Note& note)
{
    TNFSeService(m_conexao, m_dialogs, m_settings).ImprimirNota(note.xml_autorizado, note.situacao, note.id);
}

void NFSeServiceActions::EnviarEmail(const NFSeList::Note& note)
{
    const InstallationSettings& settings = m_settings;
    const std::optional<NFSeMailSettings> mail = NFSeBatch::mailSettings(m_conexao);
    if (!mail)
        throw Error(QStringLiteral("Configuração de e-mail não encontrada na tabela certificado."));
    const QString folder = m_settings.folder();
    const QString xmlPath = NFSeFiles::xmlPath(folder, note.numero_rps);
    const QString pdfPath = NFSeFiles::pdfPath(folder, note.numero_rps);

    // Files already there (the batch's, or an earlier mail's) are attached unchanged.
    if (!NFSeFiles::isWritten(xmlPath))
        NFSeFiles::writeAtomically(xmlPath, NFSeFiles::noteFileBytes(note.xml_autorizado));
    // When the stored XML does not load or holds no note, no PDF is written, and the message gets
    // an empty PDF path.
    if (!NFSeFiles::isWritten(pdfPath)) {
        TNotasFiscais notas;
        if (notas.LoadFromString(note.xml_autorizado) && notas.Count() > 0) {
            const QDir installation(folder);
            TDANFSe danfse;
            danfse.Prefeitura = QStringLiteral("TERESINA");
            danfse.Logo = installation.filePath(QStringLiteral("imagens/prefeiturateresina.png"));
            danfse.PrestadorLogo = installation.filePath(QStringLiteral("imagens/zantorsistema.jpeg"));
            danfse.Emitente = issuerFromSettings(settings);
            // The note's own environment, not the issuer's current one.
            danfse.Producao = note.tipo_ambiente == 1;
            NFSeRecords::completeStoredNote(m_conexao, notas.Items(0), note.id);
            danfse.ImprimirPDF(notas.Items(0), pdfPath);
        }
    }

    const common::MailMessage message =
        NFSeListMailing::message(note, mail->senderAddress, existing(xmlPath), existing(pdfPath));
    common::SmtpOptions options = settings.mail();
    // Three attempts replace whatever the settings give.
    options.attempts = 3;
    // Revealed for this send only.
    const QString password = CertificadoSecrets::fromSettings(settings).reveal(mail->storedPassword);
    try {
        common::SmtpMailer(mail->server, options).send(message, password.toStdString());
    } catch (const common::Error& e) {
        // Turns the mailer's failure into the console's Error, keeping its text for the user and
        // its detail.
        throw Error(QString::fromUtf8(e.what()), QString::fromStdString(e.detail()));
    }
}
