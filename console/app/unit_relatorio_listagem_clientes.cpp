/*
 * Loads the active-customer listing for one reseller scope and draws it. CustomerListing::layout
 * splits the report into pages of positioned texts, and paint renders each text in a 9-point Arial
 * font, bold where the text asks for it.
 */
#include "unit_relatorio_listagem_clientes.h"

#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>

Tform_relatorio_listagem_clientes::Tform_relatorio_listagem_clientes(DbConnection& conexao, ResellerScope scope,
                                                                     QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_scope(std::move(scope))
{
    setObjectName(QStringLiteral("form_relatorio_listagem_clientes"));
}

std::optional<CustomerListingReport> Tform_relatorio_listagem_clientes::fnc_relatorio_listagem_cliente(
    int selectedIndex)
{
    // Only index 0, the chooser's single item, has a listing. Any other index returns no report,
    // and the caller then previews nothing.
    if (selectedIndex != 0)
        return std::nullopt;
    return CustomerListing::load(m_conexao, m_scope);
}

void Tform_relatorio_listagem_clientes::paint(QPagedPaintDevice& device, const CustomerListingReport& report,
                                              const QDate& printDate)
{
    QPainter painter;
    // Without an active painter nothing can be drawn, so the failure is thrown to the caller
    // instead of producing an empty preview.
    if (!painter.begin(&device))
        throw Error(QStringLiteral("Não foi possível gerar o relatório."), QStringLiteral("QPainter::begin failed"));
    QFont font(QStringLiteral("Arial"));
    font.setPointSizeF(9);
    painter.setFont(font);
    // The font's height measured at the device's resolution, times 1.4. A 20-unit font height
    // gives 28-unit lines. Layout uses this with the viewport size to decide how many lines fit on
    // a page.
    const qreal lineHeight = QFontMetricsF(font, &device).height() * 1.4;
    const QRect area = painter.viewport();
    const auto pages = CustomerListing::layout(report, printDate, QSizeF(area.width(), area.height()), lineHeight);

    QFont bold = font;
    bold.setBold(true);
    for (size_t i = 0; i < pages.size(); ++i) {
        // The device already holds the first page, so newPage is called only before the second and
        // later pages.
        if (i > 0)
            device.newPage();
        for (const ReportText& item : pages[i]) {
            painter.setFont(item.bold ? bold : font);
            // Left and Center map directly; every other alignment falls through to right
            // alignment.
            const Qt::Alignment align = item.align == ReportText::Align::Left     ? Qt::AlignLeft
                                        : item.align == ReportText::Align::Center ? Qt::AlignHCenter
                                                                                  : Qt::AlignRight;
            painter.drawText(item.rect, align | Qt::AlignVCenter | Qt::TextSingleLine, item.text);
        }
    }
    painter.end();
}
