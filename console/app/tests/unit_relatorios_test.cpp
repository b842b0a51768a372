/*
 * Exercises the report chooser against a test database: each test seeds companies through the
 * fixture helper, builds the chooser or the main window, presses buttons by object name and checks
 * what the recording dialog service was asked to show. The generated listing is checked as raw PDF
 * bytes, where page objects are counted to tell one page from several. The last test reaches the
 * chooser through the main window, after pointing that window's settings at a temporary folder and
 * the test database and replacing its login with a fixed result.
 */
#include "unit_relatorios.h"

#include "settings/ConfigMysql.h"
#include "DbTest.h"
#include "Fixtures.h"
#include "DialogRecorder.h"
#include "WidgetDriver.h"
#include "QtPrinters.h"
#include "ScopedEnv.h"
#include "TempDir.h"
#include "TestHelpers.h"
#include "uWeb.h"

#include <QComboBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdlib>

namespace {

using fixtures::master;
using fixtures::r1;
using fixtures::r2;

class ReportsTest : public DbTest {
protected:
    // The CNPJ, razão and fantasia all come from razao, so distinct names give distinct companies;
    // rep defaults to r1, the reseller the choosers below are opened for.
    void insert(const QString& razao, const QString& vlmensal, const QString& rep = r1)
    {
        fixtures::insertCompany(db(), {.cnpj = "CNPJ " + razao, .razao = razao, .fantasia = razao,
                                       .vlmensal = vlmensal, .reseller = rep});
    }

    static void click(QWidget& window, const char* name) { widgets::click(window, name); }

    // The pages of a PDF as its writer numbers its page objects.
    static int pageCount(const QByteArray& pdf) { return pdf.count("/Type /Page\n") + pdf.count("/Type /Page\r"); }

    // Handed to every form under test; it keeps each dialog those forms ask for, so tests compare
    // shown() and lastPreviewPdf() instead of seeing a window.
    DialogRecorder m_dialogs;
};

TEST_F(ReportsTest, GerarPreviewsTheListingAsAPdf)
{
    for (int i = 0; i < 60; ++i)  // more than one landscape page
        insert(QString("EMPRESA %1").arg(i, 2, 10, QChar('0')), "1234.50");
    // The lambda returns a fixed date, so the listing does not depend on the clock.
    Tform_relatorios chooser(db(), m_dialogs, {r1, master}, [] { return QDate(2026, 12, 16); });
    // The default report type is checked first, since btn_gerar is pressed without choosing one.
    EXPECT_EQ(widgets::find<QComboBox>(chooser, "cmb_tipo_relatorios")->currentText(), "CLIENTES ATIVOS");

    click(chooser, "btn_gerar");
    // Exactly one dialog, the titled preview, and no error or message beside it.
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"preview", "LISTAGEM DE CLIENTES", ""}}));
    const QByteArray& pdf = m_dialogs.lastPreviewPdf();
    ASSERT_TRUE(pdf.startsWith("%PDF-")) << pdf.left(20).toStdString();
    EXPECT_TRUE(pdf.trimmed().endsWith("%%EOF"));
    // Sixty rows overflow a landscape page, so the writer must have emitted at least two page
    // objects.
    EXPECT_GE(pageCount(pdf), 2);
}

TEST_F(ReportsTest, EmptyListingStillPrintsOnePage)
{
    // Only r2 owns a company, so r1's listing has no rows, yet one page is still expected.
    insert("OUTRO", "10.00", r2);  // another reseller's company
    Tform_relatorios chooser(db(), m_dialogs, {r1, master}, [] { return QDate(2026, 12, 16); });
    click(chooser, "btn_gerar");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    EXPECT_EQ(pageCount(m_dialogs.lastPreviewPdf()), 1);
}

TEST_F(ReportsTest, DatabaseFailureShowsTheErrorAndNoPreview)
{
    // Same server and credentials, but a schema that does not exist, so the chooser's query fails.
    DbSettings wrong = settings();
    wrong.database = QStringLiteral("no_such_schema_for_reports");
    DbConnection broken(wrong);
    Tform_relatorios chooser(broken, m_dialogs, {r1, master}, [] { return QDate(2026, 12, 16); });
    click(chooser, "btn_gerar");
    ASSERT_EQ(m_dialogs.shown().size(), 1u);
    // The failure is reported as a single error dialog, which also proves no preview was produced.
    EXPECT_EQ(m_dialogs.shown()[0].kind, "error");
}

TEST_F(ReportsTest, MainWindowButtonOpensTheChooserAfterLogin)
{
    testsupport::TempDir dir;
    const testsupport::ScopedEnv keyFile("CARVOMEL_KEY_FILE", dir.file("key/secret.key"));
    // The main window's data layer reads its own settings from the installation folder.
    const testsupport::ScopedEnv home("CARVOMEL_HOME", dir.path().string());
    const DbSettings s = settings();
    const QString folder = QString::fromStdString(dir.path().string());
    // Writes the Config_Mysql file into the temporary folder with the test database's credentials,
    // so the window's data layer reaches the same schema the company was inserted into.
    ConfigMysqlFile::write(ConfigMysqlFile::pathIn(folder), {s.host, s.database, s.user, s.password, s.port});
    // The holiday download after the login finds nobody listening, at once.
    dir.write("Carvomel.ini", "[Representative]\nMasterCnpj=" + master.toStdString() +
                                  "\n[Lookups]\nBrasilAPI=http://127.0.0.1:" +
                                  std::to_string(testsupport::freeLoopbackPort()) + "\n" + databaseIniSection());
    insert("ALFA", "10.00");

    TForm1 form(m_dialogs, folder);
    // The runner replaces the login dialog and reports r1's user as logged in.
    form.setLoginRunner([](TForm1&) { return std::optional<LoginResult>({r1, "1", "admin"}); });
    form.show();
    // Lets the work queued by show(), including the login, run before the login state is checked.
    QCoreApplication::processEvents();
    ASSERT_TRUE(form.isLoggedIn());

    bool chooserShown = false;
    // The click below returns only after the chooser has closed, so this zero-delay timer is what
    // drives the chooser: it fires inside the chooser's event loop, generates the listing and
    // presses btn_voltar.
    QTimer::singleShot(0, [&] {
        auto* chooser = form.findChild<Tform_relatorios*>();
        chooserShown = chooser != nullptr;
        if (!chooser)
            return;
        click(*chooser, "btn_gerar");
        click(*chooser, "btn_voltar");
    });
    click(form, "SpeedButton5");

    EXPECT_TRUE(chooserShown);
    EXPECT_EQ(m_dialogs.shown(), std::vector<ShownDialog>({{"preview", "LISTAGEM DE CLIENTES", ""}}));
    EXPECT_EQ(form.findChildren<Tform_relatorios*>().size(), 0) << "the chooser is freed when it closes";
}

} // namespace
