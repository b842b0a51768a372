#pragma once
// The draft editor's service lines as its grid shows them: values in the grid's
// format, the five value cells taking typing through the draft's own rules (a refused
// value shows the rule's message and leaves the line as it was).
#include "DialogService.h"
#include "NFSeDraft.h"

#include <QAbstractTableModel>

#include <functional>

class DraftLinesModel : public QAbstractTableModel {
public:
    enum Column { Codigo, Descricao, Quantidade, ValorUnitario, ValorTotal, AliquotaIss, ValorIss, ColumnCount };

    // typed: called after a cell took a value (the window's totals).
    DraftLinesModel(NFSeDraft& draft, DialogService& dialogs, std::function<void()> typed, QObject* parent);

    // After lines were added or removed.
    void reload();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    NFSeDraft& m_draft;
    DialogService& m_dialogs;
    std::function<void()> m_typed;
};
