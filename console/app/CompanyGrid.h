#pragma once
// The company grid (DBGrid3): read-only, whole-row single selection, with the check
// box CheckBoxSelecao kept over the title of the selection column.
#include <QTableView>

class GridModel;
class QCheckBox;

class CompanyGrid : public QTableView {
    Q_OBJECT
public:
    CompanyGrid(GridModel& model, const QString& checkField, QWidget* parent = nullptr);
    QCheckBox* headerCheckBox() const { return m_checkBox; }

private:
    void placeHeaderCheckBox();
    GridModel& m_model;
    QString m_checkField;
    QCheckBox* m_checkBox;
};
