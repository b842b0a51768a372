#pragma once
// The console's NFS-e actions against the fake city and the SMTP sink, in an
// installation folder of their own: the fixture of the actions' tests, and of the list
// window's test with the real actions.
#include "NFSeServiceActions.h"

#include "NFSeDraft.h"
#include "NFSeIssuerSettings.h"

#include "DialogRecorder.h"
#include "FakeNfseCity.h"
#include "NfseIssuerRow.h"
#include "NFSeRows.h"
#include "ScopedEnv.h"
#include "SmtpSink.h"
#include "TempDir.h"

#include <memory>

namespace nfsetest {

const QString key = QStringLiteral("MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=");

class NFSeServiceActionsTest : public NFSeDbTest {
protected:
    void SetUp() override
    {
        NFSeDbTest::SetUp();
        testsupport::prepareNfseFolder(m_home.path());
        m_home.write("Carvomel.ini",
                     "[Issuer]\nCnpj=12345678000195\nInscricaoMunicipal=998877\nRazaoSocial=ZANTOR SISTEMAS LTDA\n"
                     "NomeFantasia=ZANTOR\nEndereco=AV. FREI SERAFIM\nNumero=2000\nBairro=CENTRO\nCep=64000100\n"
                     "Municipio=TERESINA\nUf=PI\nTelefone=8632220000\n[NFSe]\nUrlHomologacao=" + m_city.url() +
                         "\nUrlProducao=" + m_city.url() + "\nTimeOutMs=5000\nCertificadoKey=" + key.toStdString() +
                         "\n[Mail]\nRetryPauseMs=0\n");
        CertificadoRow row = testsupport::nfseIssuerRow(QStringLiteral("nfse@zantor.com.br"), m_sink.port());
        IssuerSettings(db()).save(row, CertificadoSecrets(key));
        m_alfa = company("ALFA FARMA", "11222333000181", r1, " alfa@exemplo.com.br ");
        m_service = std::make_unique<NFSeServiceActions>(db(), m_dialogs, InstallationSettings::load());
    }
    NFSeServiceActions& actions() { return *m_service; }

    // A saved draft of ALFA with two service lines, as the editor stores it.
    int savedDraft()
    {
        NFSeDraft draft = NFSeDraft::create(db());
        draft.setCustomer(m_alfa);
        draft.addLine(NFSeDraftLine::make("01.07", "SUPORTE MENSAL", Decimal4::parse("1"), Decimal4::parse("150")));
        draft.addLine(NFSeDraftLine::make("08.02", "TREINAMENTO", Decimal4::parse("2"), Decimal4::parse("25,50")));
        draft.save(db(), {master, master});
        return draft.id();
    }

    QString file(const QString& relative) const
    {
        return QString::fromStdString((m_home.path() / relative.toStdString()).string());
    }

    testsupport::TempDir m_home;
    testsupport::ScopedEnv m_homeEnv{"CARVOMEL_HOME", m_home.path().string()};
    testsupport::ScopedEnv m_storeEnv{"CARVOMEL_CERT_STORE", (m_home.path() / "certificados").string()};
    testsupport::FakeNfseCity m_city;
    testsupport::SmtpSink m_sink;
    DialogRecorder m_dialogs;
    std::unique_ptr<NFSeServiceActions> m_service;  // made once the connection is open
    int m_alfa = 0;
};

} // namespace nfsetest
