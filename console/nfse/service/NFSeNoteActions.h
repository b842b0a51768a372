#pragma once
// What the note list and the draft editor ask of the NFS-e service and of the mail:
// one call per action on one stored note. The console hands the windows the
// implementation over TNFSeService and the SMTP mailer; window tests a recording one.
// Every call throws Error with the user's text when it cannot go on.
#include "NFSeList.h"

#include <QString>

class NFSeNoteActions {
public:
    virtual ~NFSeNoteActions() = default;
    // Sends the stored note of that id with its stored lines; the service stores the
    // outcome in the note's row and tells the user.
    virtual void TransmitirNota(int id) = 0;
    // Asks the city to cancel the note of that id with the reason code; on success the
    // row says "CANCELADA". A refusal leaves the row as it was.
    virtual void CancelarNota(int id, const QString& motivo) = 0;
    // The print preview of the note read with its XML, marked by its state.
    virtual void ImprimirNota(const NFSeList::Note& note) = 0;
    // Mails one authorised note (its XML and e-mail present) to its customer: writes its
    // XML and PDF files when missing and sends the message of the list's mailing.
    virtual void EnviarEmail(const NFSeList::Note& note) = 0;
};
