#pragma once
// The issuer settings window: the signing certificate, the NFS-e environment and the
// mail server of the NFS-e mail, one row of table certificado. Every showing reloads
// the row; the rules and statements are IssuerSettings'.
#include "DialogService.h"
#include "NFSeIssuerSettings.h"
#include "core/ResellerScope.h"

#include <QDialog>

#include <optional>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QToolButton;

class TFrmCertificado : public QDialog {
    Q_OBJECT
public:
    // installation: the settings read at start-up; their Carvomel.ini keeps the
    // passwords' key, written there by the first save of an installation without one.
    // scope: the logged-in user's; only the master representative's users load and save.
    TFrmCertificado(DbConnection& conexao, DialogService& dialogs, const InstallationSettings& installation,
                    ResellerScope scope, QWidget* parent = nullptr);

public slots:
    void FormShow();
    void EdtCaminhoCertBtnClick();
    void EdtSerieCertBtnClick();
    void EdtPortaKeyPress(const QString& typed);
    void BtnSalvarClick();
    void BtnSairClick();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showRow(const CertificadoRow& row);
    CertificadoRow readForm() const;

    IssuerSettings m_settings;
    DialogService& m_dialogs;
    InstallationSettings m_installation;
    ResellerScope m_scope;
    // The installation's key as the first showing read it or a save made it.
    std::optional<CertificadoSecrets> m_secrets;
    CertificadoRow m_row;  // the row as loaded: its id and the values the form leaves as found

    QLineEdit* m_caminho;
    QToolButton* m_caminhoBtn;
    QLineEdit* m_senhaCert;
    QLineEdit* m_serie;
    QToolButton* m_serieBtn;
    QRadioButton* m_homologacao;
    QRadioButton* m_producao;
    QLineEdit* m_smtp;
    QLineEdit* m_porta;
    QLineEdit* m_email;
    QLineEdit* m_senhaEmail;
    QCheckBox* m_tls;
    QCheckBox* m_ssl;
    QPushButton* m_salvar;
};
