/*
 * Keeps a company row when its razao, fantasia or cnpj text, folded like the typed text, contains
 * it regardless of case; an empty text keeps every row.
 */
#include "NFSeCustomerFilter.h"

#include "GridModel.h"
#include "core/BrFormat.h"

void CustomerFilter::setText(const QString& text)
{
    // Without accents, so "sao" finds "SÃO".
    m_text = BrFormat::folded(text.trimmed());
    // Makes the proxy run filterAcceptsRow again over every source row.
    invalidateFilter();
}

bool CustomerFilter::filterAcceptsRow(int row, const QModelIndex& parent) const
{
    if (m_text.isEmpty())
        return true;
    for (const char* field : {"razao", "fantasia", "cnpj"}) {
        const int column = static_cast<const GridModel*>(sourceModel())->record().indexOf(QLatin1String(field));
        if (BrFormat::folded(sourceModel()->index(row, column, parent).data().toString()).contains(m_text, Qt::CaseInsensitive))
            return true;
    }
    return false;
}
