// "Emitir NFSe" as a console process runs it, for the tests that start several consoles
// over the same companies: the service's own batch over every company of the database
// (the list as a console loads it), the installation of $CARVOMEL_HOME.
// CARVOMEL_NFSE_KILL_AT names the step at which the process dies, as if killed, the
// first time it gets there: antes-envio (the RPS recorded, nothing sent), depois-envio
// (the city answered, nothing written), depois-xml (the XML file written, no row) or
// antes-commit (the rows written, not committed). Prints the summary and exits 0, or
// prints the error and exits 1.
#include "NFSeService.h"

#include "DialogRecorder.h"

#include "connection/DbConnection.h"
#include "connection/RowSet.h"
#include "settings/InstallationSettings.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    try {
        const InstallationSettings settings = InstallationSettings::load();
        DbConnection conexao(settings.database());
        RowSet companies;
        conexao.selectInto(companies, QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));
        DialogRecorder dialogs;
        TNFSeService service(conexao, dialogs, settings);
        const QByteArray killAt = qgetenv("CARVOMEL_NFSE_KILL_AT");
        service.setStepHook([&](const char* step) {
            // No unwinding, no flush, no lock released but by the server's end of the session.
            if (killAt == step)
                std::_Exit(9);
        });
        service.EmitirLote(nullptr, companies);
        for (const auto& shown : dialogs.shown())
            std::cout << shown.text.toStdString();
        std::cout << std::flush;
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::flush;
        return 1;
    }
}
