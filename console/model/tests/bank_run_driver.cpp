// One console's bank boleto run in a process of its own, for the tests of several
// consoles sharing one database: the library's BankBoletoRun over the installation in
// the folder given, as the windows run it. Built beside the tests, never installed.
//
//   bank_run_driver HOME RESELLER MASTER marked CODIGO...       the marked-company run
//                                                                over a list whose rows
//                                                                say "S" (as loaded before)
//   bank_run_driver HOME RESELLER MASTER open CODIGO QUANTITY DD/MM/YYYY
//
// Prints "billed=N", then one line per company skipped ("skipped=...") or blocked
// ("blocked=..."), or "error=<the message the user reads>" and exits 1. With
// CARVOMEL_KILL_AFTER_REGISTRATION set it aborts as soon as the bank has answered a
// registration, before anything of it is stored: a console killed at the worst moment.
#include "bank/MensalidadeSistema.h"
#include "core/Errors.h"
#include "rules/BankBoletoRuns.h"
#include "settings/InstallationSettings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace {

// The service as it is, but for the kill point after the bank's answer.
class KillableService : public iMensalidadeSistema<TMensalidadeSistema> {
public:
    using Service = iMensalidadeSistema<TMensalidadeSistema>;
    explicit KillableService(std::shared_ptr<Service> inner) : m(std::move(inner)) {}

    Service& ConfiguraBoleto() override { m->ConfiguraBoleto(); return *this; }
    Service& DataSet(TDataSource& aValue) override { m->DataSet(aValue); return *this; }
    Service& Delete() override { m->Delete(); return *this; }
    Service& EnviaBoleto() override
    {
        m->EnviaBoleto();
        if (std::getenv("CARVOMEL_KILL_AFTER_REGISTRATION"))
            std::abort();
        return *this;
    }
    Service& EnviarEmail() override { m->EnviarEmail(); return *this; }
    int GeraNumeroBoleto() override { return m->GeraNumeroBoleto(); }
    Service& GetBoletoAberto() override { m->GetBoletoAberto(); return *this; }
    Service& GetEmpresaOnline() override { m->GetEmpresaOnline(); return *this; }
    QString GetCnpjEmpresa() override { return m->GetCnpjEmpresa(); }
    Service& InsertBoleto() override { m->InsertBoleto(); return *this; }
    Service& InsertBoleto(const std::function<void(iModelConnectionsComponents&)>& alsoStore) override
    {
        m->InsertBoleto(alsoStore);
        return *this;
    }
    bool storeFoundTitle(const std::function<void(iModelConnectionsComponents&)>& alsoStore) override
    {
        return m->storeFoundTitle(alsoStore);
    }
    Service& ImprimeBoleto() override { m->ImprimeBoleto(); return *this; }
    Service& PreencheBoleto() override { m->PreencheBoleto(); return *this; }
    Service& GerarPDF() override { m->GerarPDF(); return *this; }
    void RetornoBanco() override { m->RetornoBanco(); }
    QString RetornoFalha() override { return m->RetornoFalha(); }
    bool VerificaPagamento() override { return m->VerificaPagamento(); }
    TMensalidadeSistema& This() override { return m->This(); }
    Service& ZerarListaBoletos() override { m->ZerarListaBoletos(); return *this; }
    Service& Scope(const ResellerScope& aScope) override { m->Scope(aScope); return *this; }
    void setRenderer(std::shared_ptr<BoletoRenderer> renderer) override { m->setRenderer(std::move(renderer)); }
    bool LastTitleMayBeAtBank() override { return m->LastTitleMayBeAtBank(); }
    CallDuration registrationDuration() override { return m->registrationDuration(); }

private:
    std::shared_ptr<Service> m;
};

// Slips are not what these tests look at: a placeholder file per title.
class PlaceholderRenderer : public BoletoRenderer {
public:
    void print(const BoletoBeneficiary&, const std::vector<BoletoTitle>&, const QString&) override {}
    void writePdf(const BoletoBeneficiary&, const BoletoTitle&, const QString&, const QString& path) override
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            throw Error("cannot write " + path);
        file.write("%PDF-");
    }
};

int usage()
{
    std::cerr << "usage: bank_run_driver HOME RESELLER MASTER marked CODIGO...\n"
                 "       bank_run_driver HOME RESELLER MASTER open CODIGO QUANTITY DD/MM/YYYY\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 6)
        return usage();
    const QString home = args[1];
    const ResellerScope scope(args[2], args[3]);
    const QString mode = args[4];
    try {
        const InstallationSettings settings = InstallationSettings::loadFile(QDir(home).filePath("Carvomel.ini"));
        QDir(home).mkpath(QStringLiteral("boleto/gerados"));
        KillableService service(TModelMensalidadeSistema::New(settings));
        service.setRenderer(std::make_shared<PlaceholderRenderer>());
        service.Scope(scope);
        DbConnection db(settings.database());
        BankBoletoRun run(service, db, scope);
        QString counter;
        if (mode == QLatin1String("marked")) {
            std::vector<CompanyRow> rows;
            for (int i = 5; i < args.size(); ++i) {
                CompanyRow row;
                row.codigo = args[i].toInt();
                row.razao = QStringLiteral("EMPRESA %1").arg(row.codigo);
                row.selecao = QStringLiteral("S");
                rows.push_back(row);
            }
            run.runMarked(rows, counter);
            std::cout << "billed=" << run.report().billed << '\n';
            for (const QString& name : run.report().skipped)
                std::cout << "skipped=" << name.toStdString() << '\n';
            for (const QString& line : run.report().blocked)
                std::cout << "blocked=" << line.toStdString() << '\n';
        } else if (mode == QLatin1String("open") && args.size() == 8) {
            CompanyRow row;
            row.codigo = args[5].toInt();
            QString vencimento = args[7];
            std::cout << "billed=" << run.run(row, args[6].toInt(), vencimento, counter) << '\n';
        } else {
            return usage();
        }
    } catch (const Error& e) {
        std::cout << "error=" << e.message().toStdString() << std::endl;
        return 1;
    }
    return 0;
}
