#pragma once
// The customer listing's report window: never shown itself, it carries the listing
// and draws its pages on whatever device the print preview hands it.
#include "rules/CustomerListing.h"
#include "DialogService.h"

#include <QWidget>

#include <optional>

class QPagedPaintDevice;

class Tform_relatorio_listagem_clientes : public QWidget {
    Q_OBJECT
public:
    Tform_relatorio_listagem_clientes(DbConnection& conexao, ResellerScope scope, QWidget* parent = nullptr);

    // The listing for the chooser's item at `selectedIndex`; only the first item
    // ("CLIENTES ATIVOS") has one. Throws DbError.
    std::optional<CustomerListingReport> fnc_relatorio_listagem_cliente(int selectedIndex);

    // Draws every page of report on device, landscape, with the given print date.
    static void paint(QPagedPaintDevice& device, const CustomerListingReport& report, const QDate& printDate);

private:
    DbConnection& m_conexao;
    ResellerScope m_scope;
};
