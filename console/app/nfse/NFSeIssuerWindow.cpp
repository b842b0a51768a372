/*
 * Builds the issuer settings form and moves one CertificadoRow between the form and
 * IssuerSettings. Each showing first clears the form and turns saving off. It then checks the
 * master scope, reads the secrets the first time only, loads the row and turns saving back on.
 * Saving reads the form over the loaded row, so columns the form does not show keep their loaded
 * values. It fetches the secrets again from the installation file, creating the key when the file
 * has none, and stores the row.
 */
#include "NFSeIssuerWindow.h"

#include "WidgetBuilders.h"
#include "rules/AccessLevel.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

// Puts the edit and its "..." button on one row with no margins, so that the row lines up with the
// plain edits of the same form; addRow gives the row its parent.
QWidget* withButton(QLineEdit* edit, QToolButton* button)
{
    auto* row = new QWidget;
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(edit);
    button->setText(QStringLiteral("..."));
    layout->addWidget(button);
    return row;
}

} // namespace

TFrmCertificado::TFrmCertificado(DbConnection& conexao, DialogService& dialogs,
                                 const InstallationSettings& installation, ResellerScope scope, QWidget* parent)
    : QDialog(parent), m_settings(conexao), m_dialogs(dialogs), m_installation(installation), m_scope(std::move(scope))
{
    setObjectName(QStringLiteral("FrmCertificado"));
    setWindowTitle(QStringLiteral("Configurações de Certificado"));

    auto* certificado = named(new QGroupBox(QStringLiteral("Certificado"), this), "GrpCertificado");
    auto* certForm = new QFormLayout(certificado);
    m_caminho = named(new QLineEdit, "EdtCaminhoCert");
    m_caminhoBtn = named(new QToolButton, "EdtCaminhoCertBtn");
    certForm->addRow(QStringLiteral("Caminho Certificado"), withButton(m_caminho, m_caminhoBtn));
    m_senhaCert = named(new QLineEdit, "EdtSenhaCert");
    m_senhaCert->setEchoMode(QLineEdit::Password);
    certForm->addRow(QStringLiteral("Senha"), m_senhaCert);
    m_serie = named(new QLineEdit, "EdtSerieCert");
    m_serieBtn = named(new QToolButton, "EdtSerieCertBtn");
    certForm->addRow(QStringLiteral("Série Certificado"), withButton(m_serie, m_serieBtn));
    // The environment box is a row of the certificate form. Its two radio buttons share it as
    // their parent, which is what makes them exclusive.
    auto* ambiente = named(new QGroupBox(QStringLiteral("Ambiente")), "RgAmbiente");
    auto* ambienteLayout = new QHBoxLayout(ambiente);
    m_homologacao = named(new QRadioButton(QStringLiteral("Homologação")), "RbHomologacao");
    m_producao = named(new QRadioButton(QStringLiteral("Produção")), "RbProducao");
    ambienteLayout->addWidget(m_homologacao);
    ambienteLayout->addWidget(m_producao);
    certForm->addRow(ambiente);

    auto* email = named(new QGroupBox(QStringLiteral("Email"), this), "GrpEmail");
    auto* emailForm = new QFormLayout(email);
    m_smtp = named(new QLineEdit, "EdtSmtp");
    emailForm->addRow(QStringLiteral("Servidor SMTP"), m_smtp);
    m_porta = named(new QLineEdit, "EdtPorta");
    // Nine digits always fit the column's integer.
    m_porta->setMaxLength(9);
    emailForm->addRow(QStringLiteral("Porta"), m_porta);
    m_email = named(new QLineEdit, "EdtEmail");
    emailForm->addRow(QStringLiteral("E-Mail"), m_email);
    m_senhaEmail = named(new QLineEdit, "EdtSenhaEmail");
    m_senhaEmail->setEchoMode(QLineEdit::Password);
    emailForm->addRow(QStringLiteral("Senha"), m_senhaEmail);
    m_tls = named(new QCheckBox(QStringLiteral("TLS")), "ChkTLS");
    m_ssl = named(new QCheckBox(QStringLiteral("SSL")), "ChkSSL");
    auto* flags = new QHBoxLayout;
    flags->addWidget(m_tls);
    flags->addWidget(m_ssl);
    emailForm->addRow(flags);

    m_salvar = named(new QPushButton(QStringLiteral("Salvar")), "BtnSalvar");
    auto* sair = named(new QPushButton(QStringLiteral("Sair")), "BtnSair");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(m_salvar);
    buttons->addWidget(sair);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(certificado);
    layout->addWidget(email);
    layout->addLayout(buttons);

    connect(m_caminhoBtn, &QToolButton::clicked, this, &TFrmCertificado::EdtCaminhoCertBtnClick);
    connect(m_serieBtn, &QToolButton::clicked, this, &TFrmCertificado::EdtSerieCertBtnClick);
    // textEdited is sent only for user edits, not for setText, so the cleaning setText in
    // EdtPortaKeyPress does not trigger itself again.
    connect(m_porta, &QLineEdit::textEdited, this, &TFrmCertificado::EdtPortaKeyPress);
    connect(m_salvar, &QPushButton::clicked, this, &TFrmCertificado::BtnSalvarClick);
    connect(sair, &QPushButton::clicked, this, &TFrmCertificado::BtnSairClick);
}

void TFrmCertificado::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TFrmCertificado::FormShow()
{
    // Clearing first means a load that fails leaves an empty form, not the values from an earlier
    // showing.
    m_row = {};
    showRow(m_row);
    // A row that could not be read must not be saved over, nor a second row inserted
    // beside it: saving stays off until a showing reads it.
    m_salvar->setEnabled(false);
    // If a step stops the lambda, whether the master check, reading the secrets or the load, the
    // lines after it do not run, so Salvar stays disabled for this showing.
    runAction(m_dialogs, [&] {
        AccessLevel::requireMaster(m_scope);
        // The secrets are read once for each window object and then reused; a save replaces them.
        if (!m_secrets)
            m_secrets = CertificadoSecrets::fromSettings(m_installation);
        m_row = m_settings.load(*m_secrets);
        showRow(m_row);
        m_salvar->setEnabled(true);
    });
}

void TFrmCertificado::EdtCaminhoCertBtnClick()
{
    const QString path = m_dialogs.openFileName(
        {}, QStringLiteral("Certificados Digitais (*.pfx);;Todos os Arquivos (*.*)"));
    // An empty path is a cancelled dialog; the path and the serial keep their values.
    if (path.isEmpty())
        return;
    m_caminho->setText(path);
    // The serial selects the certificate that signs; a new file needs its serial anew.
    m_serie->clear();
}

void TFrmCertificado::EdtSerieCertBtnClick()
{
    runAction(m_dialogs, [&] {
        // The password typed here opens the store's PKCS#12 files, so the picker can
        // offer the certificates that sign.
        const QString serial = m_dialogs.selectCertificate(m_senhaCert->text());
        if (!serial.isEmpty())
            m_serie->setText(serial);
    });
}

// For example, pasting "25a87" leaves "2587". Input that is already all digits is not set again,
// so the cursor stays where it is.
void TFrmCertificado::EdtPortaKeyPress(const QString& typed)
{
    // Typed or pasted, only the digits stay.
    QString digits;
    for (const QChar c : typed)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
            digits += c;
    if (digits != typed)
        m_porta->setText(digits);
}

void TFrmCertificado::BtnSalvarClick()
{
    runAction(m_dialogs, [&] {
        AccessLevel::requireMaster(m_scope);
        CertificadoRow row = readForm();
        // Fetched anew on every save because this call may create the key and write it into the
        // installation file. The result is kept for later showings.
        m_secrets = CertificadoSecrets::fromSettingsCreatingKey(m_installation.file());
        m_settings.save(row, *m_secrets);
        // The saved values become the base row, so a second save without a new showing starts from
        // what was just written and keeps the same id.
        m_row = row;
        m_dialogs.information(QStringLiteral("Configurações Salvas Com Sucesso!"));
    });
}

void TFrmCertificado::BtnSairClick()
{
    // Closes with Rejected, and whatever was typed since the last save is dropped without asking.
    reject();
}

void TFrmCertificado::showRow(const CertificadoRow& row)
{
    m_caminho->setText(row.caminho_certificado);
    m_senhaCert->setText(row.senha_certificado);
    m_serie->setText(row.serie_certificado);
    // A value other than 0 or 1 checks neither button and is saved back as found.
    m_homologacao->setAutoExclusive(false);
    m_producao->setAutoExclusive(false);
    m_homologacao->setChecked(row.tipo_ambiente == 0);
    m_producao->setChecked(row.tipo_ambiente == 1);
    m_homologacao->setAutoExclusive(true);
    m_producao->setAutoExclusive(true);
    m_smtp->setText(row.smtp);
    // A null port shows as an empty field, and readForm turns an empty field back into nullopt.
    m_porta->setText(row.porta ? QString::number(*row.porta) : QString());
    m_email->setText(row.email);
    m_senhaEmail->setText(row.senha);
    m_tls->setChecked(row.emailtls);
    m_ssl->setChecked(row.emailssl);
}

CertificadoRow TFrmCertificado::readForm() const
{
    // Starting from m_row keeps the row's id and every column that this form does not edit.
    CertificadoRow row = m_row;
    row.caminho_certificado = m_caminho->text();
    row.senha_certificado = m_senhaCert->text();
    row.serie_certificado = m_serie->text();
    if (m_homologacao->isChecked())
        row.tipo_ambiente = 0;
    else if (m_producao->isChecked())
        row.tipo_ambiente = 1;
    row.smtp = m_smtp->text();
    // At most nine digits, and digits only, means toInt cannot overflow an int; "0587" is stored
    // as 587.
    row.porta = m_porta->text().isEmpty() ? std::nullopt : std::optional<int>(m_porta->text().toInt());
    row.email = m_email->text();
    row.senha = m_senhaEmail->text();
    row.emailtls = m_tls->isChecked();
    row.emailssl = m_ssl->isChecked();
    return row;
}
