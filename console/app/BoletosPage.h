#pragma once
// The main window's tab "Boletos": the open-boleto list of DsBoletos with its charge
// number search. The list is filled by the open-boleto actions.
#include <QWidget>

class TDataSource;

class BoletosPage : public QWidget {
    Q_OBJECT
public:
    BoletosPage(TDataSource& dsBoletos, QWidget* parent = nullptr);
};
