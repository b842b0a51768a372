/*
 * Carries out the list's e-mail action: anyMarked and senderProblem decide whether it starts, run
 * walks the marked rows and hands each note that passes its checks to the caller's send function,
 * and summary turns run's count and log into the closing text. Reading, checking and sending
 * failures each become a log entry and the walk goes on. message builds the mail of one note,
 * apart from the walk.
 */
#include "NFSeListMailing.h"

#include "core/Errors.h"

#include <QSqlQuery>

#include <algorithm>

namespace {

// One log entry: customer, error, then a blank line, so entries appended one after another stay
// apart.
QString entry(const QString& razao, const QString& error)
{
    return QStringLiteral("Cliente: ") + razao + QStringLiteral("\r\nErro: ") + error + QStringLiteral("\r\n\r\n");
}

} // namespace

namespace NFSeListMailing {

bool anyMarked(const NFSeListModel& list)
{
    const auto& rows = list.rows();
    return std::any_of(rows.begin(), rows.end(), [](const NFSeListRow& row) { return row.selec_virtual; });
}

std::optional<QString> senderProblem(DbConnection& db)
{
    // Only the certificado row with the lowest id is checked; a missing row and a blank address
    // give different texts.
    QSqlQuery q = db.select(QStringLiteral("SELECT email FROM certificado ORDER BY id LIMIT 1"));
    if (!q.next())
        return QStringLiteral("Configuração de e-mail não encontrada na tabela certificado.");
    if (q.value(0).toString().trimmed().isEmpty())
        return QStringLiteral("E-mail remetente não configurado no certificado.");
    return std::nullopt;
}

Result run(DbConnection& db, const ResellerScope& scope, NFSeListModel& list,
           const std::function<void(const NFSeList::Note&)>& send)
{
    Result result;
    for (int row = 0; row < list.rowCount(); ++row) {
        const NFSeListRow& listed = list.rows()[size_t(row)];
        if (!listed.selec_virtual)
            continue;
        // The row as listed names the customer when the note itself cannot be read.
        QString razao = listed.razao;
        try {
            // Read anew by id within the scope; if this throws, the log entry keeps the name the
            // list showed.
            NFSeList::Note note = NFSeList::readNote(db, scope, listed.id, true);
            razao = note.razao;
            note.email = note.email.trimmed();
            // The checks run in this order and only the first that fails is logged; the state is
            // compared upper-cased, so "autorizada" also passes, and an e-mail of blanks counts as
            // missing because it was trimmed just above.
            if (note.situacao.toUpper() != QStringLiteral("AUTORIZADA"))
                result.log += entry(razao, QStringLiteral("A nota selecionada não está AUTORIZADA."));
            else if (note.email.isEmpty())
                result.log += entry(razao, QStringLiteral("Cliente sem e-mail cadastrado."));
            else if (note.xml_autorizado.trimmed().isEmpty())
                // Logged, so the summary never claims every marked note went out.
                result.log += entry(razao, QStringLiteral("XML da nota não encontrado."));
            else {
                send(note);
                ++result.sent;
            }
        } catch (const Error& e) {
            if (!e.detail().isEmpty())
                qWarning("%s", qUtf8Printable(e.detail()));
            result.log += entry(razao, e.message());
        }
        // Every marked row is unmarked, sent or not, so a second run only takes rows marked again.
        list.setMark(row, false);
    }
    return result;
}

Summary summary(const Result& result)
{
    // Example: 3 sent and no log give an information; 2 sent and one failure give a warning with
    // the count followed by that one entry.
    if (result.log.isEmpty())
        return {false, QStringLiteral("%1 e-mail(s) de NFS-e enviado(s) com sucesso!").arg(result.sent)};
    return {true, QStringLiteral("%1 e-mail(s) enviado(s) com sucesso.\r\n\r\nATENÇÃO! Ocorreram os seguintes "
                                 "avisos/erros:\r\n")
                          .arg(result.sent) +
                      result.log};
}

common::MailMessage message(const NFSeList::Note& note, const QString& senderAddress, const QString& xmlPath,
                            const QString& pdfPath)
{
    common::MailMessage m;
    m.from = {senderName.toStdString(), senderAddress.trimmed().toStdString()};
    m.to = {note.razao.toStdString(), note.email.trimmed().toStdString()};
    m.subject = (QStringLiteral("Nota Fiscal de Serviço Eletrônica - ") + note.razao).toStdString();
    const QStringList lines = {QStringLiteral("Olá, ") + note.razao, QStringLiteral(" "),
                               QStringLiteral("Segue em anexo a sua Nota Fiscal de Serviço Eletrônica (NFS-e) em "
                                              "formato PDF e XML."),
                               QStringLiteral(" "), QStringLiteral("Atenciosamente, "),
                               QStringLiteral("ZANTOR SISTEMAS ")};
    for (const QString& line : lines)
        m.body += (line + QStringLiteral("\r\n")).toStdString();
    // XML before PDF; an empty path adds no attachment.
    for (const QString& path : {xmlPath, pdfPath})
        if (!path.isEmpty())
            m.attachments.push_back({path.toStdString(), common::AttachmentDisposition::Inline});
    return m;
}

} // namespace NFSeListMailing
