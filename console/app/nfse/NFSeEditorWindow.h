#pragma once
// "Emissao de NFS-e": the draft editor of one note. The customer is chosen in the
// header's picker (NFSeCustomerHeader); service lines wait in the window
// until "Salvar" (or the save that "Transmitir" runs first) writes them with the note;
// "Sair" drops what was not saved. Closing always ends the modal run with OK. The
// rules are NFSeDraft's; the transmission is the NFS-e service's.
#include "DialogService.h"
#include "NFSeDraft.h"
#include "NFSeNoteActions.h"

#include <QDialog>

#include <functional>

class NFSeCustomerHeader;
class QAbstractTableModel;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TFrmEditarItemServ;

class TFrmCadNFSe : public QDialog {
    Q_OBJECT
public:
    // itemDialog: the item dialog, made on first use and kept by whoever hands it out.
    TFrmCadNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope, NFSeNoteActions& nfse,
                std::function<TFrmEditarItemServ&()> itemDialog, NFSeDraft draft, QWidget* parent = nullptr);
    ~TFrmCadNFSe() override;

    const NFSeDraft& draft() const { return m_draft; }
    // The customer picker's drop-down list (a window of its own).
    QTableView* pickerList() const;
    // The description cell: the whole text of the long-text column.
    QString qryNFSeItensdiscriminacaoGetText(int row) const;

public slots:
    void FormShow();
    void CalcularTotais();
    void ControlarBotoes();
    void BtnIncluirItemServClick();
    void BtnExlcuirItemServClick();
    void BtnSalvarClick();
    void BtnTransmitirClick();
    void BtnSairClick();
    void LpCbxRazaoCloseUp(int codigo);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void reject() override;

private:
    void FormClose();
    void save();
    void linesChanged();

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    NFSeNoteActions& m_nfse;
    std::function<TFrmEditarItemServ&()> m_itemDialog;
    NFSeDraft m_draft;

    NFSeCustomerHeader* m_header;
    QAbstractTableModel* m_itens;

    QTableView* m_grid;
    QLineEdit* m_totalServicos;
    QLineEdit* m_totalIss;
    QPushButton* m_incluir;
    QPushButton* m_excluir;
    QPushButton* m_salvar;
    QPushButton* m_transmitir;
    QLabel* m_pendente;  // the status line: a call to the city left unanswered
};
