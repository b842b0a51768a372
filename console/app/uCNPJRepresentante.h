#pragma once
// The reseller and user login: reseller CNPJ, one of that reseller's users and the
// password. The checks live in Login (console/model); this dialog only gathers the
// values, shows the failed check's message and moves the focus. The older build's
// dialog has neither the title, the picture nor the information button.
#include "DialogService.h"
#include "core/ConsoleEdition.h"
#include "rules/Login.h"

#include <QDialog>

#include <optional>
#include <vector>

class QComboBox;
class QLineEdit;
class QPushButton;

class TfrmCNPJRepresentante : public QDialog {
    Q_OBJECT
public:
    TfrmCNPJRepresentante(DbConnection& conexao, DialogService& dialogs,
                          const ConsoleEdition& edition = ConsoleEdition::current(), QWidget* parent = nullptr);

    // Set when "Entrar" passed every check.
    const std::optional<LoginResult>& result() const { return m_result; }
    // True when the dialog ended through "Fechar".
    bool closedByFechar() const { return m_closedByFechar; }

public slots:
    void FormShow();
    void edtCNPJRepreExit();
    void btnEntrarClick();
    void btnFecharClick();
    void btnInfoClick();

protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    DbConnection& m_conexao;
    DialogService& m_dialogs;
    QLineEdit* m_cnpj;
    QComboBox* m_usuario;
    QLineEdit* m_senha;
    QPushButton* m_entrar;
    std::vector<UsuarioLogin> m_users;
    std::optional<LoginResult> m_result;
    bool m_closedByFechar = false;
    bool m_shown = false;
    QString m_listedCnpj;
};
