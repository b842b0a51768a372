#pragma once
// The customer listing report: the active companies of the reseller scope in order of
// legal name, their count, and the placing of every text on landscape pages (title
// band and column captions repeated on each page, the total in each page's footer).
// The window only draws what layout() places. load() throws DbError.
#include "rules/CompanyList.h"
#include "connection/DbConnection.h"
#include "core/Money.h"

#include <QDate>
#include <QRectF>
#include <QSizeF>
#include <QString>

#include <optional>
#include <ostream>
#include <vector>

struct CustomerListingRow {
    QString cnpj;
    QString razao;
    QString fantasia;
    std::optional<Money> vlmensal;
    bool operator==(const CustomerListingRow&) const = default;
};

void PrintTo(const CustomerListingRow& row, std::ostream* os);

struct CustomerListingReport {
    std::vector<CustomerListingRow> rows;
    int total() const { return static_cast<int>(rows.size()); }
};

// One text of a page, in the page's own coordinates.
struct ReportText {
    enum class Align { Left, Center, Right };
    QRectF rect;
    QString text;
    Align align = Align::Left;
    bool bold = false;
    bool operator==(const ReportText&) const = default;
};
using ReportPage = std::vector<ReportText>;

namespace CustomerListing {

inline const QString title = QStringLiteral("LISTAGEM DE CLIENTES");

Statement statement(const ResellerScope& scope);
CustomerListingReport load(DbConnection& db, const ResellerScope& scope);

// The pages of the report on a printable area of `page` (device units) with lines of
// `lineHeight`; always at least one page, so an empty listing still shows its headers
// and a total of 0.
std::vector<ReportPage> layout(const CustomerListingReport& report, const QDate& printDate, const QSizeF& page,
                               qreal lineHeight);

} // namespace CustomerListing
