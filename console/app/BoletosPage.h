#pragma once
// The main window's tab "Boletos": the open-boleto list of DsBoletos with its charge
// number search. What its controls do is the company record's (view, search, going
// to the row's company): the page tells it through its signals.
#include <QWidget>

#include <QTableView>
class TDataSource;

class BoletosPage : public QWidget {
    Q_OBJECT
public:
    BoletosPage(TDataSource& dsBoletos, QWidget* parent = nullptr);
    QTableView* grid() const { return DbgBoletos; }

signals:
    // "Visualizar" (BtnVisualizarBoleto) on the grid's current row.
    void viewRequested(QTableView* grid);
    // Enter in edtPesquisaBoleto.
    void searchRequested(const QString& text);
    // Double click on a row: the company that owns it (fk_cnpj).
    void companyRequested(const QString& cnpj);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTableView* DbgBoletos = nullptr;
    class QLineEdit* edtPesquisaBoleto = nullptr;
};
