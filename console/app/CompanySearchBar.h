#pragma once
// The company list's search line (Panel1): the name-or-CNPJ edit, "Pesquisar", the
// filters' button, the reseller and state filters where the build has them, and the
// count of listed companies. Leaving the edit asks for a search, as "Pesquisar" does;
// what the edit holds is kept in capitals.
#include "core/ConsoleEdition.h"
#include "rules/CompanyList.h"

#include <QWidget>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

class CompanySearchBar : public QWidget {
    Q_OBJECT
public:
    CompanySearchBar(const ConsoleEdition& edition, QWidget* parent);
    ~CompanySearchBar() override;

    // Writes the search text and the reseller and state filters into filter.
    void fill(CompanyFilter& filter) const;
    void setSearchText(const QString& text);
    void setCount(int companies);
    // "Pesquisar" is pressed once at a time.
    void setSearchEnabled(bool enabled);
    QLineEdit* searchEdit() const { return MaskEdit3; }

signals:
    void searchRequested();
    void filtersToggled();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QLineEdit* MaskEdit3 = nullptr;
    QPushButton* Button5 = nullptr;
    QLineEdit* edtCNPJRepresentante = nullptr;  // null in a build without the reseller filter
    QComboBox* CbxEstados = nullptr;            // null in a build without the state filter
    QLabel* lblTotClientes = nullptr;
};
