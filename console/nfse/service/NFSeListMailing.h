#pragma once
// "Enviar Email" of the note list: the mail of each marked authorised note to its
// customer. Every marked note is read anew by id inside the reseller scope; a note not
// authorised, a customer without e-mail, a note without XML and a failed send are each
// logged by company and the walk goes on; every mark is cleared. The texts differ from
// the batch mailing of the main window on purpose (trailing blanks, "avisos/erros").
#include "NFSeList.h"

#include "common/SmtpMailer.h"

#include <QString>

#include <functional>
#include <optional>

namespace NFSeListMailing {

inline const QString question =
    QStringLiteral("Deseja gerar o PDF e enviar por e-mail as notas autorizadas selecionadas?");
inline const QString senderName = QStringLiteral("ZANTOR SISTEMAS - Notas Fiscais");
// Said instead of the question when no row is marked: there is nothing to send.
inline const QString nothingMarked =
    QStringLiteral("Nenhuma nota selecionada. Marque na coluna \"Selecione\" as notas autorizadas que deseja enviar "
                   "por e-mail.");

// Whether any row of the list is marked.
bool anyMarked(const NFSeListModel& list);

// The warning that stops the mailing before anything is sent (no certificado row, or
// no sender address in it); none when mail may go out.
std::optional<QString> senderProblem(DbConnection& db);

struct Result {
    int sent = 0;
    QString log;
    bool operator==(const Result&) const = default;
};

// Walks the marked rows in list order. send mails one note and throws Error when it
// fails.
Result run(DbConnection& db, const ResellerScope& scope, NFSeListModel& list,
           const std::function<void(const NFSeList::Note&)>& send);

// What the user is told at the end: an information when nothing was logged, else a
// warning with the log.
struct Summary {
    bool isWarning = false;
    QString text;
    bool operator==(const Summary&) const = default;
};
Summary summary(const Result& result);

// The message of one note, from the sender address; the XML and PDF files are
// attached (inline) when their paths are not empty.
common::MailMessage message(const NFSeList::Note& note, const QString& senderAddress, const QString& xmlPath,
                            const QString& pdfPath);

} // namespace NFSeListMailing
