#pragma once
// The one place where the console talks to the city's NFS-e web service: issue of one
// note per marked company (batch), transmission of one drafted note, cancellation and
// printing. One service object serves one action: made on the database connection,
// used for one operation, then dropped. Each operation configures the NFS-e component
// first; the signing operations also open the certificate then, so a missing
// certificate row, an unknown serial, a wrong password or an expired certificate
// stops the operation before any note is sent.
//
// A note the city rejects, cannot be reached for, or that fails the schema is stored
// as "ERRO" and the batch goes on. An authorised note is never lost: its XML file is
// written before its row, and the row and its service line go in one transaction.
//
// Issues and cancellations happen once across consoles and crashes (OutsideCalls): the
// company or note is claimed, its state re-read as stored, the RPS number reserved and
// recorded as pending before the call, and the result stored with the pending record.
// A call whose outcome is unknown is settled by the city's query of the note by its RPS
// before anything is sent again for that company or note; when the query cannot tell,
// the company is left out of the batch (named in the summary) or the action refused.
// Failures that end an operation are Error exceptions whose what() is the user's text.
#include "NFSeComponent.h"
#include "NFSeDanfse.h"
#include "NFSeRecords.h"
#include "NFSeWaitMessage.h"

#include "connection/DbConnection.h"
#include "core/ResellerScope.h"
#include "outside/OutsideCalls.h"
#include "settings/InstallationSettings.h"

#include <QDateTime>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class DialogService;
class NFSePdfWriters;
class RowSet;
class QObject;

class TNFSeService {
public:
    using Clock = std::function<QDateTime()>;

    // dialogs: the main window's message dialog and the standard error box; settings:
    // the installation's, read once at start-up (issuer, city addresses, folders).
    TNFSeService(DbConnection& AConexao, DialogService& dialogs, InstallationSettings settings);
    ~TNFSeService();
    TNFSeService(const TNFSeService&) = delete;
    TNFSeService& operator=(const TNFSeService&) = delete;

    // One note for each company of the list whose selecao is "S" and whose vlmensal
    // is above zero; AForm is the window the wait message covers (none: the message
    // stands alone). Ends with the summary message.
    void EmitirLote(QObject* AForm, RowSet& ADtsEmpresas);
    // Sends the note with its lines, stores the result in its row (and in AQryNFSe),
    // then shows the printed note and the message, or the error box.
    void TransmitirNota(NFSeNote& AQryNFSe, const std::vector<NFSeItem>& AQryItens);
    // Cancels the note whose XML the row holds; on success the row becomes "CANCELADA".
    void CancelarNota(NFSeNote& AQryNFSe, const QString& AMotivo);
    // The print preview of the note in AXML, marked by its state; AIdNota is its row,
    // whose customer names the taker's city as the first print did.
    void ImprimirNota(const QString& AXML, const QString& ASituacao, int AIdNota);

    // The current moment (RPS numbers, data_emissao); the local clock by default.
    void setClock(Clock clock) { m_clock = std::move(clock); }
    // The wait message of the batch and the transmission; none by default.
    void setWaitMessage(NFSeWaitMessage& wait) { m_wait = &wait; }
    // The city's address for both environments instead of the installation's settings
    // (a driver run against another server); empty: the settings.
    void setCityAddress(QString url) { m_cityAddress = std::move(url); }
    // The batch's companies are re-read within this scope; none: every company.
    void setScope(ResellerScope scope) { m_scope = std::move(scope); }
    // Who records the calls (shown beside a call left unanswered).
    void setCallOrigin(CallOrigin origin) { m_origin = std::move(origin); }
    // Called at each step of an issue ("antes-envio", "depois-envio", "depois-xml",
    // "antes-commit"): lets a test stop the process exactly there.
    void setStepHook(std::function<void(const char*)> hook) { m_stepHook = std::move(hook); }
    // The component, for callers that inspect what was sent and answered.
    TACBrNFSeX& component() { return *FACBrNFSeX; }

    // What the last EmitirLote did, also when it stopped with an error: the notes it
    // stored, and the companies that need nothing more of a batch (their note stored,
    // or no longer marked, in scope or with a fee as stored). Every other marked company
    // of the list (skipped, blocked, refused, not reached) keeps its mark.
    int authorisedCount() const { return m_authorised; }
    const QSet<int>& finishedCompanies() const { return m_finished; }

    // "YYMMDDHHNNSS" of the moment, followed by the batch's authorised count when given.
    static QString numeroRps(const QDateTime& moment, std::optional<int> authorisedCount = std::nullopt);

private:
    enum class Certificate { Load, NotNeeded };
    void ConfigurarACBr(Certificate certificate = Certificate::Load);
    // A new note in the list filled from the customer, value and description.
    TNFSe& newNote(const QString& numeroRps, const QDateTime& moment, const NFSeCustomer& customer, Money value,
                   const QString& description);
    int tipoAmbiente() const;
    // How long after its intent an issue or cancellation may still reach the city: the
    // time-out of the city's requests and the installation's margin. Before that, the
    // city's "not found" does not mean that it was never sent.
    CallDuration callDuration() const;
    // "NFS-e Transmitida com Sucesso!", with the notes made twice, if any, named.
    void tellTransmitted();
    // Settles an unanswered issue of the pending call through the city's query by RPS:
    // the note found is stored as if answered (clearMark: the batch's company mark too).
    OutsideCalls::Verdict settleIssue(const PendingCall& call, bool clearMark);
    // Throws, naming both, when the note the query found is not what was sent under its
    // RPS (another taker or value).
    void checkFoundNote(const TNFSe& city, const PendingCall& call, const std::optional<NFSeNote>& existing);
    OutsideCalls::Verdict settleCancellation(const PendingCall& call);
    // Sends the note of numero, recorded as call; the city's answer.
    const TRetornoEmite& sendIssue(OutsideCalls& calls, const PendingCall& call, const QString& numero);
    struct BatchReport;
    // One company of the batch: claimed, settled, re-read, sent and stored.
    void issueForCompany(OutsideCalls& calls, const OutsideCalls::Lookup& settle, const NFSeCustomer& listed,
                         NFSePdfWriters& pdfs, BatchReport& report);
    void step(const char* name) const
    {
        if (m_stepHook)
            m_stepHook(name);
    }

    DbConnection& FConexao;
    DialogService& m_dialogs;
    std::unique_ptr<TACBrNFSeX> FACBrNFSeX;
    std::unique_ptr<TDANFSe> FDANFSe;
    Clock m_clock;
    NFSeWaitMessage* m_wait;
    InstallationSettings m_settings;
    QString m_folder;
    QString m_cityAddress;
    std::optional<ResellerScope> m_scope;
    CallOrigin m_origin;
    std::function<void(const char*)> m_stepHook;
    int m_authorised = 0;
    QSet<int> m_finished;
    // What the operation's late answers made twice (DuplicateCall::text), for its message.
    QStringList m_duplicates;
};
