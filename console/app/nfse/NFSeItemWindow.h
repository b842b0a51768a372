#pragma once
// "Incluir Serviço": one service line for the draft editor. The code is looked up in
// the catalogue when its field is left; "Salvar" ends with OK once the checks of
// ServiceItemChecks pass. Made once and kept, so the value typed last is offered again.
#include "NFSeServiceLookupWindow.h"
#include "DialogService.h"
#include "NFSeServiceCatalog.h"

#include <QDialog>

#include <memory>

class QLineEdit;
class QPushButton;

class TFrmEditarItemServ : public QDialog {
    Q_OBJECT
public:
    TFrmEditarItemServ(DbConnection& conexao, DialogService& dialogs, QWidget* parent = nullptr);

    // Before each new line: code and description cleared, quantity 1, value kept.
    void Preparar();
    ServiceItemForm form() const;
    // The lookup, once it has been made (tests work it).
    TFrmConsultarServ* consulta() const { return m_consulta.get(); }

public slots:
    void BuscarServico();
    void EdtCodigoExit();
    void BtnConsultarServicoClick();
    void BtnSalvarServicoClick();
    void BtnCancelarServicoClick();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void focusIfPossible(QWidget* widget);
    void showDescription(const QString& descricao);

    DbConnection& m_conexao;
    DialogService& m_dialogs;
    std::unique_ptr<TFrmConsultarServ> m_consulta;
    bool m_searching = false;
    QLineEdit* m_codigo;
    QLineEdit* m_descricao;
    QLineEdit* m_quantidade;
    QLineEdit* m_valor;
};
