#pragma once
// "Emitir NFSe" of the company list: the month's notes of the marked companies through
// the NFS-e service's batch, then, when the user asks for it, the mail of each marked
// company's latest authorised note with its XML and PDF (asked only when the run issued
// a note), and at the end, whatever happened, the marks of the user's companies cleared
// but those of the companies the run was to issue and did not (skipped, blocked, refused,
// not reached), as the boleto runs keep theirs.
//
// The mailing never stops at one company: whatever fails for it (its note's files, its
// address, the send) is logged under its name, the walk goes on and the summary lists
// it. The SMTP password stays protected until the send that needs it and never reaches
// a message, the log or an error text. What ends a run (a failure of the issue, of
// the mail settings' row, of clearing the marks) is thrown as Error for the window's
// error box, after the marks are cleared.
#include "NFSeIssuerSettings.h"
#include "NFSeDanfse.h"
#include "NFSeRecords.h"
#include "NFSeWaitMessage.h"

#include "rules/CompanyList.h"
#include "settings/InstallationSettings.h"

#include "common/SmtpMailer.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class DialogService;
class RowSet;
class QObject;
class TNFSeService;

// The mail part of the first certificado row.
struct NFSeMailSettings {
    common::SmtpServer server;  // smtp, porta, email as user, ssl/tls when exactly "S"
    QString senderAddress;      // email, trimmed
    QString storedPassword;     // senha as stored: revealed only for each send
    bool producao = false;      // tipo_ambiente 1; anything else is homologation
};

// The latest authorised note of a company, as nfse_emitidas holds it.
struct NFSeLatestNote {
    int id = 0;
    QString numero_rps;
    QString situacao;  // upper case
    QString xml_autorizado;
    bool operator==(const NFSeLatestNote&) const = default;
};

struct NFSeMailResult {
    int sent = 0;
    QString log;  // "Cliente: <razao>\r\nErro: <text>\r\n\r\n" per failed company
    bool operator==(const NFSeMailResult&) const = default;
};

// What the user is told after the mailing: an information when nothing failed, else a
// warning with the log.
struct NFSeMailSummary {
    bool isWarning = false;
    QString text;
    bool operator==(const NFSeMailSummary&) const = default;
};

class NFSeBatch {
public:
    static const QString perguntaEmissao;  // the question of "Emitir NFSe"
    static const QString perguntaEnvio;    // the question after the issue
    static const QString remetente;        // the sender's display name

    // scope: whose marks the run clears at its end. settings: Carvomel.ini ([Mail] for
    // the sends, [Issuer] for the printed note, [NFSe] CertificadoKey for the password).
    NFSeBatch(DbConnection& conexao, DialogService& dialogs, ResellerScope scope, InstallationSettings settings);
    ~NFSeBatch();
    NFSeBatch(const NFSeBatch&) = delete;
    NFSeBatch& operator=(const NFSeBatch&) = delete;

    // Called on the NFS-e service made for a run, before its batch (tests set its clock).
    void setServiceSetup(std::function<void(TNFSeService&)> setup) { m_serviceSetup = std::move(setup); }
    // The wait message the run's issue shows; none by default.
    void setWaitMessage(NFSeWaitMessage& wait) { m_wait = &wait; }

    // The run: the service's batch over the list (its wait message covers form), the mailing
    // question, the mailing on Yes; then, also after a failure, the marks in scope
    // cleared and refreshList called. A failure is thrown after that, never swallowed.
    void ProcessarEmissaoLoteNFSe(QObject* form, RowSet& companies, const std::function<void()>& refreshList);
    // Mails the latest authorised note of every marked company of the list and shows the
    // summary; stops with a message when certificado has no row or no sender.
    void EnviarEmailNFSeLote(RowSet& ADataSet);

    // The rules, each usable alone.
    // The first certificado row's mail settings; none when the table is empty.
    static std::optional<NFSeMailSettings> mailSettings(DbConnection& db);
    // The company's authorised note of the highest id; none when it has none.
    static std::optional<NFSeLatestNote> latestAuthorisedNote(DbConnection& db, int codigo);
    // The message to the company (its e-mail as given) with both files attached inline.
    static common::MailMessage message(const NFSeCustomer& company, const QString& senderAddress,
                                       const QString& xmlPath, const QString& pdfPath);
    static NFSeMailSummary summary(const NFSeMailResult& result);
    // The XML and PDF files of the note, each written when missing. Throws Error when the
    // number cannot name a file, the note has no XML to write them from, or a write fails.
    std::pair<QString, QString> noteFiles(const NFSeLatestNote& note);
    // The walk over the list's rows marked "S", in list order.
    NFSeMailResult mailMarked(const std::vector<NFSeCustomer>& companies, const NFSeMailSettings& mail);

private:
    DbConnection& m_db;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    InstallationSettings m_settings;
    CertificadoSecrets m_secrets;
    QString m_folder;
    TDANFSe m_danfse;
    std::function<void(TNFSeService&)> m_serviceSetup;
    NFSeWaitMessage* m_wait;
};
