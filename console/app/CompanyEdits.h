#pragma once
// The edits of the tab "Dados da Empresa": one company's fields, the plan and the
// active flag, the observations, and the CNPJ lookup button with its choice of
// registry. They read as a CompanyForm and take one back; what the build shows (the
// IBGE code, the registry menu, money edits that format on exit) follows its edition.
#include "DialogService.h"
#include "core/ConsoleEdition.h"
#include "rules/CompanyRecord.h"

#include <QWidget>

class QButtonGroup;
class QCheckBox;
class QLineEdit;
class QMenu;
class QPlainTextEdit;

class CompanyEdits : public QWidget {
    Q_OBJECT
public:
    CompanyEdits(DialogService& dialogs, const ConsoleEdition& edition, QWidget* parent = nullptr);

    CompanyForm readForm() const;
    void writeForm(const CompanyForm& form);

    QLineEdit* codigo() const { return edtCodigo; }
    QLineEdit* cnpj() const { return edtCNPJ; }
    QLineEdit* vencimento() const { return EdtVencimento; }
    bool hasRegistryMenu() const { return PopupMenu1 != nullptr; }

public slots:
    // "Consultar CNPJ": the registry menu, or the first registry at once without one.
    void lookupClicked();

signals:
    void registryChosen(CompanyRecord::CnpjRegistry registry);
    void firstRegistryRequested();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The older build's money edits: the text reformatted as "#,##0.00" when left.
    void amountEditExit(QLineEdit* edit);

    DialogService& m_dialogs;
    QLineEdit *edtCodigo = nullptr, *edtCNPJ = nullptr, *edtRazao = nullptr, *EdtFantasia = nullptr,
              *edtEndereco = nullptr, *edtNumero = nullptr, *edtBairro = nullptr, *edtCidade = nullptr,
              *edtUF = nullptr, *edtCEP = nullptr, *edtEmail = nullptr, *edtFone = nullptr,
              *edtResponsavel = nullptr, *EdtCodIbge = nullptr /* null without the IBGE code */,
              *edt_valor_mensal = nullptr, *edtVlAnual = nullptr, *edt_valor_adesao = nullptr,
              *EdtVencimento = nullptr, *edtCadastro = nullptr;
    QPlainTextEdit* memObservacao = nullptr;
    QButtonGroup* rdgPlanos = nullptr;
    QCheckBox* ckbAtivo = nullptr;
    QMenu* PopupMenu1 = nullptr;  // null without a choice of CNPJ registry
    QWidget* BitBtn1 = nullptr;
};
