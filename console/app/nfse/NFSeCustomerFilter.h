#pragma once
// The draft editor's customer picker filter: the companies whose name, trade name or
// CNPJ holds the typed text, accents and case aside (as the database's own searches).
#include <QSortFilterProxyModel>

class CustomerFilter : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    void setText(const QString& text);

protected:
    bool filterAcceptsRow(int row, const QModelIndex& parent) const override;

private:
    QString m_text;
};
