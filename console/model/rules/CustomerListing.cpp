/*
 * Builds the customer listing. statement() writes the query of active companies, lets the reseller
 * scope add its restriction and parameters, then adds the ordering. load() runs that query and
 * turns each row into a CustomerListingRow. layout() cuts the rows into equal page slices and
 * places the header, captions, detail lines and footer on each page. PrintTo writes a row as one
 * line of text, with NULL for a missing fee.
 */
#include "rules/CustomerListing.h"

#include "core/BrFormat.h"

#include <algorithm>

void PrintTo(const CustomerListingRow& row, std::ostream* os)
{
    *os << "{" << row.cnpj.toStdString() << " | " << row.razao.toStdString() << " | " << row.fantasia.toStdString()
        << " | " << (row.vlmensal ? row.vlmensal->wire().toStdString() : std::string("NULL")) << "}";
}

namespace CustomerListing {

Statement statement(const ResellerScope& scope)
{
    Statement s;
    s.sql = QStringLiteral("SELECT codigo, cnpj, fantasia, razao, vlmensal FROM empresa WHERE ativo = 'S'");
    // The scope's text has to be added before ORDER BY, so the ordering clause stays last in the
    // statement.
    scope.restrict(s.sql, s.params);
    // codigo settles equal names, so a reprint lists them in the same order.
    s.sql += QStringLiteral(" ORDER BY razao, codigo");
    return s;
}

CustomerListingReport load(DbConnection& db, const ResellerScope& scope)
{
    const Statement s = statement(scope);
    QSqlQuery query = db.select(s.sql, s.params);
    CustomerListingReport report;
    while (query.next()) {
        CustomerListingRow row;
        row.cnpj = query.value(QStringLiteral("cnpj")).toString();
        row.razao = query.value(QStringLiteral("razao")).toString();
        row.fantasia = query.value(QStringLiteral("fantasia")).toString();
        const QVariant mensal = query.value(QStringLiteral("vlmensal"));
        // A NULL fee stays an empty optional, so layout() prints a blank cell for it instead of
        // 0,00.
        if (!mensal.isNull())
            row.vlmensal = Money::fromWire(mensal.toString());
        report.rows.push_back(std::move(row));
    }
    return report;
}

std::vector<ReportPage> layout(const CustomerListingReport& report, const QDate& printDate, const QSizeF& page,
                               qreal lineHeight)
{
    const qreal width = page.width();
    // Column bands as shares of the width: Cnpj, Razão, Fantasia, VL. Mensal.
    struct Band { qreal from, to; ReportText::Align align; };
    // Each band ends 0.01 of the width before the next one starts, which leaves a small gap
    // between columns.
    static const Band bands[] = {{0.00, 0.17, ReportText::Align::Left},
                                 {0.18, 0.55, ReportText::Align::Left},
                                 {0.56, 0.85, ReportText::Align::Left},
                                 {0.86, 1.00, ReportText::Align::Right}};
    const auto cell = [&](int column, qreal y) {
        return QRectF(bands[column].from * width, y, (bands[column].to - bands[column].from) * width, lineHeight);
    };

    const qreal firstDetail = 3 * lineHeight;
    const qreal footer = page.height() - lineHeight;
    // Detail lines run from firstDetail down to one line above the footer. For example, a height
    // of 600 with lines of 20 gives (580 - 20 - 60) / 20 = 25 rows per page. The max(1, ...) keeps
    // a very short page from giving zero, which would divide by zero below.
    const int perPage = std::max(1, static_cast<int>((footer - lineHeight - firstDetail) / lineHeight));
    // This is a rounded-up division: 51 rows at 25 per page give 3 pages. Zero rows still give 1
    // page.
    const int pageCount = std::max(1, (report.total() + perPage - 1) / perPage);
    const QString total = QString::number(report.total());

    std::vector<ReportPage> pages;
    for (int number = 1; number <= pageCount; ++number) {
        ReportPage items;
        items.push_back({QRectF(0, 0, width / 4, lineHeight), BrFormat::date(printDate), ReportText::Align::Left});
        // The title spans the full width and is centred between the date cell and the page-number
        // cell.
        items.push_back({QRectF(0, 0, width, lineHeight), title, ReportText::Align::Center, true});
        items.push_back({QRectF(width * 3 / 4, 0, width / 4, lineHeight), QString::number(number),
                         ReportText::Align::Right});
        const QString captions[] = {QStringLiteral("Cnpj"), QStringLiteral("Razão"), QStringLiteral("Fantasia"),
                                    QStringLiteral("VL. Mensal")};
        for (int column = 0; column < 4; ++column)
            items.push_back({cell(column, 1.5 * lineHeight), captions[column], bands[column].align, true});

        const int first = (number - 1) * perPage;
        // This clips the last slice. For page 3 of 51 rows, first is 50 and last is 51.
        const int last = std::min(report.total(), first + perPage);
        for (int i = first; i < last; ++i) {
            const CustomerListingRow& row = report.rows[static_cast<size_t>(i)];
            const qreal y = firstDetail + (i - first) * lineHeight;
            items.push_back({cell(0, y), row.cnpj, bands[0].align});
            items.push_back({cell(1, y), row.razao, bands[1].align});
            items.push_back({cell(2, y), row.fantasia, bands[2].align});
            items.push_back({cell(3, y), row.vlmensal ? BrFormat::money(*row.vlmensal) : QString(), bands[3].align});
        }

        items.push_back({QRectF(0, footer, width / 4, lineHeight), QStringLiteral("TOTAL DE CLIENTES"),
                         ReportText::Align::Left, true});
        // Every footer shows the count for the whole report, not the count of rows on that page.
        items.push_back({QRectF(width / 4, footer, width / 8, lineHeight), total, ReportText::Align::Left, true});
        pages.push_back(std::move(items));
    }
    return pages;
}

} // namespace CustomerListing
