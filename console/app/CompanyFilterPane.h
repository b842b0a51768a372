#pragma once
// The company list's side pane of filters (SplitView1): date kind, start and end date,
// boletos and plans. It starts closed; "Filtros" opens and closes it. Choosing a date
// kind or pressing Enter in "Data Final" asks for a search.
#include "rules/CompanyList.h"

#include <QWidget>

class QButtonGroup;
class QLineEdit;

class CompanyFilterPane : public QWidget {
    Q_OBJECT
public:
    explicit CompanyFilterPane(QWidget* parent = nullptr);
    // Writes the pane's choices into filter; the other fields stay.
    void fill(CompanyFilter& filter) const;
    QLineEdit* edtInicio() const { return edt_inicio; }
    QLineEdit* edtFim() const { return edt_fim; }

signals:
    void searchRequested();

private:
    QButtonGroup* rgpFiltroData = nullptr;
    QButtonGroup* rdgBoletosFiltro = nullptr;
    QButtonGroup* rgpFiltroPlanos = nullptr;
    QLineEdit* edt_inicio = nullptr;
    QLineEdit* edt_fim = nullptr;
};
