// The marked-company EFI run as a console process runs it, for the tests that start
// several consoles over the same companies: the library's own run over every company
// of the database (the list as a console loads it), with a kill point for the tests of
// a console that dies midway.
//   efi_run_driver CARVOMEL_INI RESELLER_CNPJ MASTER_CNPJ [KILL_POINT]
// KILL_POINT (or CARVOMEL_KILL_AT) is "<point>:<n>", the n-th charge of this process:
// before-send (the intent recorded, nothing sent), after-charge (EFI answered, nothing
// stored) or before-commit (everything written, not committed). Prints the run's
// message and exits 0, or prints the error and exits 1.
#include "connection/DbConnection.h"
#include "controller/Controller.h"
#include "rules/EfiBoletoRuns.h"

#include <QCoreApplication>
#include <QSqlQuery>
#include <QSqlRecord>

#include <cstdlib>
#include <iostream>

namespace {

struct KillPoint {
    QString point;
    int charge = 0;
};

// The EFI client as given, but dying at the kill point.
class DyingEfi : public iEFIBoleto {
public:
    DyingEfi(std::shared_ptr<iEFIBoleto> inner, KillPoint kill) : m_inner(std::move(inner)), m_kill(std::move(kill)) {}
    QString getToken() override { return m_inner->getToken(); }
    QString getBody() override { return m_inner->getBody(); }
    iEFIBoleto& charge() override { m_inner->charge(); return *this; }
    iEFIBoleto& charge(const ChargeStoredWith& alsoStore) override { m_inner->charge(alsoStore); return *this; }
    iEFIBoleto& charge(const QString& customId, const std::function<void()>& beforeSend,
                       const ChargeStoredWith& alsoStore) override
    {
        const bool dies = ++m_charges == m_kill.charge;
        m_inner->charge(
            customId,
            [&] {
                beforeSend();
                dieAt(dies, "before-send");
            },
            [&](iModelConnectionsComponents& connection) {
                dieAt(dies, "after-charge");
                alsoStore(connection);
                dieAt(dies, "before-commit");
            });
        return *this;
    }
    bool storeFoundCharge(const QString& customId, const QDate& from, const QDate& to, const SentFacts& sent,
                          const ChargeStoredWith& alsoStore) override
    {
        return m_inner->storeFoundCharge(customId, from, to, sent, alsoStore);
    }
    CallDuration chargeDuration() const override { return m_inner->chargeDuration(); }
    iEFIBoleto& insertCharge() override { m_inner->insertCharge(); return *this; }
    iEFIBoleto& getCharge() override { m_inner->getCharge(); return *this; }
    iEFIBoleto& paymentCheck(const QString& status) override { m_inner->paymentCheck(status); return *this; }
    std::shared_ptr<IEFIBoletoPrint> print() override { return m_inner->print(); }
    iEFIBoleto& sendEmail() override { m_inner->sendEmail(); return *this; }
    iEFIBoleto& cancel() override { m_inner->cancel(); return *this; }

private:
    void dieAt(bool dies, const char* point) const
    {
        if (dies && m_kill.point == QLatin1String(point))
            std::abort();
    }
    std::shared_ptr<iEFIBoleto> m_inner;
    KillPoint m_kill;
    int m_charges = 0;
};

class DyingController : public iControllerEFIBoleto {
public:
    DyingController(ControllerEFIBoletoPtr inner, KillPoint kill)
        : m_inner(std::move(inner)), m_efi(std::make_shared<DyingEfi>(m_inner->Services(), std::move(kill)))
    {
    }
    std::shared_ptr<iModelDAOEFIBoleto> DAO() override { return m_inner->DAO(); }
    std::shared_ptr<iEFIBoleto> Services() override { return m_efi; }
    TEFIBoleto& Entity() override { return m_inner->Entity(); }
    PostalCodeLookup& PostalCodes() override { return m_inner->PostalCodes(); }

private:
    ControllerEFIBoletoPtr m_inner;
    std::shared_ptr<DyingEfi> m_efi;
};

KillPoint killPoint(const QStringList& args)
{
    QString text = args.size() > 4 ? args[4] : qEnvironmentVariable("CARVOMEL_KILL_AT");
    return {text.section(u':', 0, 0), text.section(u':', 1, 1).toInt()};
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4) {
        std::cerr << "usage: efi_run_driver CARVOMEL_INI RESELLER_CNPJ MASTER_CNPJ [KILL_POINT]\n";
        return 2;
    }
    try {
        const InstallationSettings settings = InstallationSettings::loadFile(args[1]);
        DbConnection conexao(settings.database());
        const ControllerPtr controller = TController::New(settings);
        DyingController efi(controller->BoletoEFI(), killPoint(args));
        std::vector<CompanyRow> rows;
        QSqlQuery list = conexao.select(QStringLiteral("SELECT * FROM empresa ORDER BY codigo"));
        while (list.next())
            rows.push_back(CompanyRow::fromRecord(list.record()));
        EfiBoletoRuns runs(efi, conexao, ResellerScope(args[2], args[3]));
        runs.runMarked(rows);
        std::cout << runs.report().text().toStdString() << std::flush;
        return 0;
    } catch (const std::exception& e) {
        std::cout << e.what() << std::flush;
        return 1;
    }
}
