#pragma once
// The NFS-e windows' actions as the console runs them: transmitting, cancelling and
// printing through a TNFSeService made for each call on the main window's connection
// (and dropped after it, also on error), and the note list's mail through the SMTP
// mailer with the issuer's mail settings (table certificado) and [Mail] of
// Carvomel.ini. The note's files are the installation's XMLs/ and XMLs/PDF/.
#include "NFSeNoteActions.h"
#include "NFSeWaitMessage.h"

#include "DialogService.h"
#include "settings/InstallationSettings.h"

class NFSeServiceActions : public NFSeNoteActions {
public:
    NFSeServiceActions(DbConnection& conexao, DialogService& dialogs, InstallationSettings settings);
    // The wait message of the transmission; none by default.
    void setWaitMessage(NFSeWaitMessage& wait) { m_wait = &wait; }

    // The stored note and its stored lines: the editor saves before it transmits.
    void TransmitirNota(int id) override;
    void CancelarNota(int id, const QString& motivo) override;
    void ImprimirNota(const NFSeList::Note& note) override;
    // Writes the XML file (UTF-8 with BOM, CR LF) and the printed note's PDF when
    // they are missing, then sends the list's message with the files that exist.
    void EnviarEmail(const NFSeList::Note& note) override;

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    InstallationSettings m_settings;
    NFSeWaitMessage* m_wait = &NFSeWaitMessage::none();
};
