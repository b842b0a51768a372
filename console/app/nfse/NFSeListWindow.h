#pragma once
// "Consulta NFSe": the notes of the reseller scope with their customers, and every
// action on one note: a new draft, editing a draft or a failed note, cancelling,
// printing, and mailing the marked authorised notes. The list loads only on
// "Consultar"; marks live in the loaded rows. Each action reads its note anew by id
// inside the scope. Rules are NFSeList's and NFSeListMailing's; transmitting,
// cancelling, printing and mailing are the NFS-e service's (NFSeNoteActions).
#include "DialogService.h"
#include "NFSeDraft.h"
#include "NFSeList.h"
#include "NFSeNoteActions.h"

#include <QDialog>

#include <functional>
#include <memory>

class QComboBox;
class QLineEdit;
class QTableView;
class TFrmCadNFSe;
class InstallationSettings;
class TFrmEditarItemServ;

class TFrmConsultaNFSe : public QDialog {
    Q_OBJECT
public:
    TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                     NFSeNoteActions& nfse, QWidget* parent = nullptr);
    // The console's window: its actions are the NFS-e service's and the SMTP mail's,
    // under the installation settings read at start-up.
    TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                     const InstallationSettings& settings, QWidget* parent = nullptr);
    ~TFrmConsultaNFSe() override;

    // How the draft editor is shown; modally by default. Window tests work the editor
    // without a nested event loop.
    void setEditorRunner(std::function<void(TFrmCadNFSe&)> runner) { m_editorRunner = std::move(runner); }
    NFSeListModel& qryNFSe() { return m_qryNFSe; }
    // The item dialog of every editor, made on first use and kept.
    TFrmEditarItemServ& itemDialog();

public slots:
    void BtnConsultarClick();
    void BtnNovoClick();
    void BtnAlterarClick();
    void BtnCancelarClick();
    void BtnImprimirClick();
    void BtnEnviarEmailClick();

private:
    TFrmConsultaNFSe(DbConnection& conexao, DialogService& dialogs, const ResellerScope& scope,
                     std::unique_ptr<NFSeNoteActions> owned, NFSeNoteActions* borrowed, QWidget* parent);
    void DefinirConsulta();
    int currentId() const;  // 0 when the list is empty
    void runEditor(NFSeDraft draft);

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    ResellerScope m_scope;
    std::unique_ptr<NFSeNoteActions> m_ownActions;
    NFSeNoteActions& m_nfse;
    NFSeListModel m_qryNFSe;
    std::function<void(TFrmCadNFSe&)> m_editorRunner;
    std::unique_ptr<TFrmEditarItemServ> m_itemDialog;

    QLineEdit* m_pesquisa;
    QComboBox* m_situacao;
    QTableView* m_grid;
};
