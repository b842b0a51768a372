// Runs the NFS-e service's four operations outside the console, against the city
// address given on the command line (a homologation server, a local fake), on the
// database of the installation's Carvomel.ini ([Database], CARVOMEL_HOME picks the
// folder). Messages go to standard output; the print preview becomes a PDF file.
//
//   nfse_driver URL emitir                    notes for the marked companies
//   nfse_driver URL transmitir ID             the note nfse_emitidas.id with its lines
//   nfse_driver URL cancelar ID [MOTIVO]      cancel it (reason code, default 2)
//   nfse_driver URL imprimir ID SAIDA.pdf     its printed note as a PDF
#include "NFSeService.h"

#include "DialogService.h"

#include "core/Errors.h"
#include "settings/InstallationSettings.h"

#include <QApplication>
#include <QBuffer>
#include <QFile>
#include <QPdfWriter>
#include "connection/RowSet.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// Shows nothing: prints what the console would show and writes the preview to a file.
class PrintingDialogs : public DialogService {
public:
    explicit PrintingDialogs(QString previewFile) : m_previewFile(std::move(previewFile)) {}
    void information(const QString& text) override { say("informação", text); }
    void warning(const QString& text) override { say("aviso", text); }
    bool confirmation(const QString& text, const QString&) override
    {
        say("pergunta (respondida Não)", text);
        return false;
    }
    void message(const QString& text) override { say("mensagem", text); }
    void error(const QString& text) override { say("erro", text); }
    QString inputBox(const QString&, const QString& prompt, const QString& defaultText) override
    {
        say("pergunta (respondida com o padrão)", prompt);
        return defaultText;
    }
    void openDocument(const QUrl& url) override { say("abrir", url.toString()); }
    void printPreview(const QString& title, QPageLayout::Orientation orientation,
                      const std::function<void(QPagedPaintDevice&)>& paint) override
    {
        if (m_previewFile.isEmpty()) {
            say("impressão (sem arquivo de saída)", title);
            return;
        }
        QPdfWriter writer(m_previewFile);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), orientation, QMarginsF(6, 8, 5.1, 8)));
        paint(writer);
        say("impressão", title + QStringLiteral(" -> ") + m_previewFile);
    }
    QString openFileName(const QString&, const QString&) override { return {}; }
    QString selectCertificate(const QString&) override { return {}; }

private:
    static void say(const char* kind, const QString& text)
    {
        std::cout << "[" << kind << "] " << text.toStdString() << std::endl;
    }
    QString m_previewFile;
};

int usage()
{
    std::cerr << "uso: nfse_driver URL emitir | transmitir ID | cancelar ID [MOTIVO] | imprimir ID SAIDA.pdf\n";
    return 2;
}

NFSeNote noteOrFail(DbConnection& db, const QString& idText)
{
    bool ok = false;
    const int id = idText.toInt(&ok);
    const std::optional<NFSeNote> note = ok ? NFSeRecords::note(db, id) : std::nullopt;
    if (!note)
        throw Error(QStringLiteral("Nota %1 não encontrada em nfse_emitidas.").arg(idText));
    return *note;
}

} // namespace

int main(int argc, char** argv)
{
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const QStringList args = app.arguments().mid(1);
    if (args.size() < 2)
        return usage();
    const QString url = args[0];
    const QString operation = args[1];
    try {
        const InstallationSettings settings = InstallationSettings::load();
        DbConnection db(settings.database());
        db.open();
        PrintingDialogs dialogs(operation == QLatin1String("imprimir") && args.size() > 3 ? args[3] : QString());
        TNFSeService service(db, dialogs, settings);
        service.setCityAddress(url);
        if (operation == QLatin1String("emitir")) {
            RowSet companies;
            db.selectInto(companies, QStringLiteral("SELECT * FROM empresa ORDER BY razao"));
            service.EmitirLote(nullptr, companies);
        } else if (operation == QLatin1String("transmitir") && args.size() == 3) {
            NFSeNote note = noteOrFail(db, args[2]);
            service.TransmitirNota(note, NFSeRecords::items(db, note.id));
        } else if (operation == QLatin1String("cancelar") && (args.size() == 3 || args.size() == 4)) {
            NFSeNote note = noteOrFail(db, args[2]);
            service.CancelarNota(note, args.size() == 4 ? args[3] : QStringLiteral("2"));
        } else if (operation == QLatin1String("imprimir") && args.size() == 4) {
            const NFSeNote note = noteOrFail(db, args[2]);
            service.ImprimirNota(note.xml_autorizado, note.situacao, note.id);
        } else {
            return usage();
        }
    } catch (const Error& e) {
        std::cerr << e.what() << "\n";
        if (!e.detail().isEmpty())
            std::cerr << "(" << e.detail().toStdString() << ")\n";
        return 1;
    }
    return 0;
}
