/*
 * Runs the company list's NFS-e batch and the mailing that may follow it. ProcessarEmissaoLoteNFSe
 * builds a TNFSeService for one run and records which marked companies are due. It lets the
 * service issue them, asks whether to mail, and then clears the in-scope marks of every company
 * except the unfinished ones, whatever happened, before rethrowing any failure.
 * EnviarEmailNFSeLote reads the first certificado row and makes sure the PDF folder exists. It
 * then hands the marked rows to mailMarked, which finds each company's latest authorised note,
 * writes its XML and PDF through noteFiles when missing, and sends them. Per-company failures
 * become log entries that summary turns into the final dialog; m_danfse is shared print state
 * whose Producao mailMarked sets.
 */
#include "NFSeBatch.h"

#include "NFSeFiles.h"
#include "NFSeSettings.h"
#include "NFSeService.h"

#include "DialogService.h"

#include "core/Errors.h"

#include <QDir>
#include <QSqlQuery>
#include "connection/RowSet.h"
#include <QStringList>
#include <QVariant>

#include <exception>
#include <memory>

namespace {

const QString crlf = QStringLiteral("\r\n");

// One failed company's block of the mailing log: two CRLF-ended lines and a blank one, so entries
// appended to result.log stay apart when shown.
QString logEntry(const QString& razao, const QString& error)
{
    return QStringLiteral("Cliente: ") + razao + crlf + QStringLiteral("Erro: ") + error + crlf + crlf;
}

} // namespace

const QString NFSeBatch::perguntaEmissao = QStringLiteral("Deseja emitir NFSe para os clientes selecionados?");
const QString NFSeBatch::perguntaEnvio =
    QStringLiteral("Emissão concluída! Deseja enviar o XML e PDF por e-mail para os clientes com nota Autorizada?");
const QString NFSeBatch::remetente = QStringLiteral("ZANTOR SISTEMAS - Notas Fiscais");

// The printed note's fixed parts (city, both logos under the installation folder, issuer from the
// settings) are set once here; Producao depends on the certificado row and is set for each mailing
// in mailMarked.
NFSeBatch::NFSeBatch(DbConnection& conexao, DialogService& dialogs, ResellerScope scope, InstallationSettings settings)
    : m_db(conexao),
      m_dialogs(dialogs),
      m_scope(std::move(scope)),
      m_settings(std::move(settings)),
      m_secrets(CertificadoSecrets::fromSettings(m_settings)),
      m_folder(m_settings.folder()),
      m_wait(&NFSeWaitMessage::none())
{
    const QDir folder(m_folder);
    m_danfse.Prefeitura = QStringLiteral("TERESINA");
    m_danfse.Logo = folder.filePath(QStringLiteral("imagens/prefeiturateresina.png"));
    m_danfse.PrestadorLogo = folder.filePath(QStringLiteral("imagens/zantorsistema.jpeg"));
    m_danfse.Emitente = issuerFromSettings(m_settings);
    m_danfse.Cancelada = false;
}

NFSeBatch::~NFSeBatch() = default;

void NFSeBatch::ProcessarEmissaoLoteNFSe(QObject* form, RowSet& companies,
                                         const std::function<void()>& refreshList)
{
    // A new service for each run; it is released before the marks are cleared, so it never
    // outlives this call.
    auto service = std::make_unique<TNFSeService>(m_db, m_dialogs, m_settings);
    service->setWaitMessage(*m_wait);
    // Each company is re-read as stored within the user's scope before it is issued.
    service->setScope(m_scope);
    if (m_scope.isSet())
        service->setCallOrigin(CallOrigin::thisConsole(m_scope.resellerCnpj()));
    if (m_serviceSetup)
        m_serviceSetup(*service);
    // The companies the batch is to issue: each keeps its mark until its note is stored
    // (or it needs none any more), so a run stopped, skipped or refused for a company
    // finds it marked next time.
    QSet<int> kept;
    // Only rows marked "S" with a monthly value above zero are due; a marked company at zero is
    // never kept, so its mark is cleared at the end.
    for (const NFSeCustomer& company : NFSeRecords::customers(companies))
        if (company.selecao == QLatin1String("S") && company.vlMensal > Money())
            kept.insert(company.codigo);
    // Holding the failure instead of letting it leave lets the mark clearing below run even when
    // the issue or the mailing throws.
    std::exception_ptr failure;
    try {
        service->EmitirLote(form, companies);
        // The wait message is closed before the mailing question, so the dialog is not shown under
        // it.
        m_wait->close();
        // With no note issued there is nothing new to mail.
        if (service->authorisedCount() > 0 && m_dialogs.confirmation(perguntaEnvio))
            EnviarEmailNFSeLote(companies);
    } catch (...) {
        // Rethrown below, once the marks are cleared.
        failure = std::current_exception();
    }
    // Example: A, B and C are due and the service finished A and C, so kept = {B}; B stays marked
    // and every other in-scope mark is cleared.
    kept.subtract(service->finishedCompanies());
    service.reset();
    try {
        // Only the user's own companies: another reseller's marks are not this run's.
        BillingCompany::clearMarksExcept(m_db, m_scope, kept);
        if (refreshList)
            refreshList();
    } catch (const Error& e) {
        // On a run that succeeded, a clearing error is the failure and is thrown as it is; after a
        // failed run the run's error wins.
        if (!failure)
            throw;
        // The run's own failure is what the user must read; this one goes to the log.
        qWarning("%s %s", qUtf8Printable(e.message()), qUtf8Printable(e.detail()));
    }
    if (failure)
        std::rethrow_exception(failure);
}

void NFSeBatch::EnviarEmailNFSeLote(RowSet& ADataSet)
{
    // A missing row or sender ends the mailing with a dialog, not an exception; only the folder
    // failure below throws.
    const std::optional<NFSeMailSettings> mail = mailSettings(m_db);
    if (!mail) {
        m_dialogs.warning(QStringLiteral("Configuração de e-mail não encontrada na tabela certificado."));
        return;
    }
    if (mail->senderAddress.isEmpty()) {
        m_dialogs.information(QStringLiteral("E-mail remetente não configurado no certificado."));
        return;
    }
    const QString pdfFolder = NFSeFiles::pdfFolder(m_folder);
    // The folder is made once, before the walk, so every company's PDF has it; failing here ends
    // the whole mailing instead of being logged per company.
    if (!QDir().mkpath(pdfFolder))
        throw Error(QStringLiteral("Não foi possível criar a pasta %1.").arg(QDir::toNativeSeparators(pdfFolder)));

    // summary picks the dialog kind: a warning as soon as one company failed, even if others were
    // sent.
    const NFSeMailSummary shown = summary(mailMarked(NFSeRecords::customers(ADataSet), *mail));
    if (shown.isWarning)
        m_dialogs.warning(shown.text);
    else
        m_dialogs.information(shown.text);
}

std::optional<NFSeMailSettings> NFSeBatch::mailSettings(DbConnection& db)
{
    // The first row, as every reader of this table takes it.
    QSqlQuery q = db.select(QStringLiteral(
        "SELECT tipo_ambiente, emailssl, emailtls, smtp, porta, email, senha FROM certificado ORDER BY id LIMIT 1"));
    if (!q.next())
        return std::nullopt;
    NFSeMailSettings mail;
    mail.senderAddress = q.value(QStringLiteral("email")).toString().trimmed();
    mail.server.host = q.value(QStringLiteral("smtp")).toString().trimmed().toStdString();
    // A missing port is no port: the mailer refuses it for each company, by name.
    mail.server.port = q.value(QStringLiteral("porta")).isNull() ? 0 : q.value(QStringLiteral("porta")).toInt();
    mail.server.user = mail.senderAddress.toStdString();
    mail.server.ssl = q.value(QStringLiteral("emailssl")).toString() == QLatin1String("S");
    mail.server.tls = q.value(QStringLiteral("emailtls")).toString() == QLatin1String("S");
    mail.storedPassword = q.value(QStringLiteral("senha")).toString();
    // Production only when tipo_ambiente is present and equals 1; NULL or 2 give homologation, so
    // printed PDFs carry the homologation banner.
    mail.producao = !q.value(QStringLiteral("tipo_ambiente")).isNull() && q.value(QStringLiteral("tipo_ambiente")).toInt() == 1;
    return mail;
}

std::optional<NFSeLatestNote> NFSeBatch::latestAuthorisedNote(DbConnection& db, int codigo)
{
    // The highest id among the AUTORIZADA rows; situacao is upper-cased below, so the check in
    // mailMarked compares upper case.
    QSqlQuery q = db.select(QStringLiteral("SELECT id, numero_rps, situacao, xml_autorizado FROM nfse_emitidas "
                                           "WHERE fk_empresa = :codigo AND situacao = 'AUTORIZADA' "
                                           "ORDER BY id DESC LIMIT 1"),
                            {{QStringLiteral(":codigo"), codigo}});
    if (!q.next())
        return std::nullopt;
    NFSeLatestNote note;
    note.id = q.value(QStringLiteral("id")).toInt();
    note.numero_rps = q.value(QStringLiteral("numero_rps")).toString();
    note.situacao = q.value(QStringLiteral("situacao")).toString().toUpper();
    note.xml_autorizado = q.value(QStringLiteral("xml_autorizado")).toString();
    return note;
}

common::MailMessage NFSeBatch::message(const NFSeCustomer& company, const QString& senderAddress,
                                       const QString& xmlPath, const QString& pdfPath)
{
    common::MailMessage m;
    m.from = {remetente.toStdString(), senderAddress.toStdString()};
    m.to = {company.razao.toStdString(), company.email.toStdString()};
    m.subject = (QStringLiteral("Nota Fiscal de Serviço Eletrônica - ") + company.razao).toStdString();
    const QStringList lines = {
        QStringLiteral("Olá, ") + company.razao,
        QString(),
        QStringLiteral("Segue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) em formato PDF e XML."),
        QString(),
        QStringLiteral("Atenciosamente,"),
        QStringLiteral("ZANTOR SISTEMAS"),
    };
    // Each body line ends in CRLF, the blank entries giving the empty lines between paragraphs.
    for (const QString& line : lines)
        m.body += (line + crlf).toStdString();
    // XML first, then PDF, both inline.
    for (const QString& path : {xmlPath, pdfPath})
        m.attachments.push_back({path.toStdString(), common::AttachmentDisposition::Inline});
    return m;
}

NFSeMailSummary NFSeBatch::summary(const NFSeMailResult& result)
{
    // Example: sent 3 with an empty log gives the information "3 e-mail(s) de NFS-e enviado(s) com
    // sucesso!"; any log entry gives the warning with the log appended.
    if (result.log.isEmpty())
        return {false, QString::number(result.sent) + QStringLiteral(" e-mail(s) de NFS-e enviado(s) com sucesso!")};
    return {true, QString::number(result.sent) + QStringLiteral(" e-mail(s) enviado(s) com sucesso.") + crlf + crlf +
                      QStringLiteral("ATENÇÃO! Ocorreram os seguintes erros:") + crlf + result.log};
}

std::pair<QString, QString> NFSeBatch::noteFiles(const NFSeLatestNote& note)
{
    // The stored number names the files: anything but digits is refused here.
    const QString xmlFile = NFSeFiles::xmlPath(m_folder, note.numero_rps);
    const QString pdfFile = NFSeFiles::pdfPath(m_folder, note.numero_rps);
    const QString noXml = QStringLiteral("XML da nota não encontrado no banco de dados.");
    // Files already there were written when the note was issued and go out unchanged.
    if (!NFSeFiles::isWritten(xmlFile)) {
        if (note.xml_autorizado.isEmpty())
            throw Error(noXml);
        NFSeFiles::writeAtomically(xmlFile, NFSeFiles::noteFileBytes(note.xml_autorizado));
    }
    if (!NFSeFiles::isWritten(pdfFile)) {
        if (note.xml_autorizado.isEmpty())
            throw Error(noXml);
        TNotasFiscais notes;
        // The stored XML is parsed again for printing; a parse failure or a note list with no
        // entries gives the same error text.
        if (!notes.LoadFromString(note.xml_autorizado) || notes.Count() == 0)
            throw Error(QStringLiteral("Falha ao extrair informações do XML para a impressão."));
        // The parsed note is completed from the stored row of note.id before it is printed.
        NFSeRecords::completeStoredNote(m_db, notes.Items(0), note.id);
        m_danfse.ImprimirPDF(notes.Items(0), pdfFile);
    }
    return {xmlFile, pdfFile};
}

NFSeMailResult NFSeBatch::mailMarked(const std::vector<NFSeCustomer>& companies, const NFSeMailSettings& mail)
{
    // Set on the shared printer before any PDF of this walk is printed.
    m_danfse.Producao = mail.producao;
    common::SmtpOptions options = m_settings.mail();
    // Three attempts per send, whatever the settings hold.
    options.attempts = 3;
    // One mailer serves every company of the walk.
    const common::SmtpMailer mailer(mail.server, options);

    NFSeMailResult result;
    for (const NFSeCustomer& listed : companies) {
        if (listed.selecao != QLatin1String("S"))
            continue;
        // A copy, so trimming the address leaves the caller's list unchanged; the message uses the
        // trimmed address.
        NFSeCustomer company = listed;
        company.email = company.email.trimmed();
        if (company.email.isEmpty()) {
            result.log += logEntry(company.razao, QStringLiteral("Cliente sem e-mail cadastrado."));
            continue;
        }
        // Whatever fails for this company is its own entry; the next one is still mailed.
        try {
            const std::optional<NFSeLatestNote> note = latestAuthorisedNote(m_db, company.codigo);
            // A company with no authorised note is skipped silently: neither counted nor logged.
            if (!note || note->situacao != QLatin1String("AUTORIZADA"))
                continue;
            const auto [xmlFile, pdfFile] = noteFiles(*note);
            mailer.send(message(company, mail.senderAddress, xmlFile, pdfFile),
                        m_secrets.reveal(mail.storedPassword).toStdString());
            ++result.sent;
        } catch (const Error& e) {
            if (!e.detail().isEmpty())
                qWarning("%s", qUtf8Printable(e.detail()));
            result.log += logEntry(company.razao, e.message());
        } catch (const common::Error& e) {
            if (!e.detail().empty())
                qWarning("%s", e.detail().c_str());
            result.log += logEntry(company.razao, QString::fromUtf8(e.what()));
        }
    }
    return result;
}
