#include "NFSeCustomerFilter.h"

#include "GridModel.h"

namespace {

// Without accents, so "sao" finds "SÃO".
QString folded(const QString& text)
{
    QString out;
    for (const QChar c : text.normalized(QString::NormalizationForm_D))
        if (c.category() != QChar::Mark_NonSpacing)
            out += c;
    return out;
}

} // namespace

void CustomerFilter::setText(const QString& text)
{
    m_text = folded(text.trimmed());
    invalidateFilter();
}

bool CustomerFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    if (m_text.isEmpty())
        return true;
    for (const char* field : {"razao", "fantasia", "cnpj"}) {
        const int column = static_cast<const GridModel*>(sourceModel())->record().indexOf(QLatin1String(field));
        if (folded(sourceModel()->index(row, column, parent).data().toString()).contains(m_text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
