#pragma once
// The draft editor's header (GrpCabecalho): the note's number and its customer. The
// name edit is a picker: typing filters the companies of the scope on every shown
// column (CustomerFilter) and the arrow lists them all; choosing a row asks for that
// company. The customer's other fields are shown read-only.
#include "GridModel.h"
#include "NFSeRecords.h"
#include "core/ResellerScope.h"

#include <QGroupBox>
#include <QHash>

#include <optional>

class CustomerFilter;
class DbConnection;
class QCompleter;
class QLineEdit;
class QTableView;
class QToolButton;

class NFSeCustomerHeader : public QGroupBox {
    Q_OBJECT
public:
    explicit NFSeCustomerHeader(QWidget* parent);

    // The companies the picker offers; throws DbError.
    void loadCustomers(DbConnection& conexao, const ResellerScope& scope);
    void setNumber(int id);
    // The customer's fields, or empty ones.
    void showCustomer(const std::optional<NFSeCustomer>& customer);
    // The picker's drop-down list (a window of its own).
    QTableView* pickerList() const;
    // Whether the customer may be chosen (not for a note that may no longer change).
    void setChoosable(bool choosable);

signals:
    // A company was chosen in the picker (its codigo).
    void customerChosen(int codigo);

private:
    // Filters the picker's list by the typed text and shows it.
    void openPicker(const QString& text);

    GridModel m_customers;
    CustomerFilter* m_filter;
    QCompleter* m_picker;
    QLineEdit* m_codigo;
    QLineEdit* m_razao;
    QToolButton* m_abrir;
    QHash<QString, QLineEdit*> m_fields;  // the customer's fields by column name
};
