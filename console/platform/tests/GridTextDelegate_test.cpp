// The grid's fast text drawing leaves every pixel as the standard delegate draws it.
#include "GridTextDelegate.h"

#include "Style.h"

#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

void PrintTo(const QSize& size, std::ostream* out)
{
    *out << size.width() << 'x' << size.height();
}

namespace {

// A grid with what the console's grids show: plain and empty cells, a coloured row,
// a number, a check cell, a text the column must wrap, a text of two lines, the
// current cell and a coloured one selected.
QImage drawn(QAbstractItemDelegate* delegate)
{
    QStandardItemModel model(4, 4);
    const QStringList texts = {"11.222.333/0001-81", "FARMACIA ALFA", "1250,50", "",
                               "11.444.777/0001-61", "DROGARIA BETA LTDA", "99,99", "",
                               "12.345.678/0001-95", "FARMACIA COM UM NOME LONGO DEMAIS PARA A COLUNA", "0,00", "",
                               "duas\nlinhas", "", "", ""};
    for (int i = 0; i < texts.size(); ++i)
        model.setItem(i / 4, i % 4, new QStandardItem(texts[i]));
    for (int column = 0; column < 3; ++column)
        model.item(1, column)->setForeground(QColor(Qt::blue));
    model.item(3, 2)->setData(42, Qt::DisplayRole);
    for (int row = 0; row < 4; ++row) {
        model.item(row, 3)->setCheckable(true);
        model.item(row, 3)->setCheckState(row % 2 ? Qt::Checked : Qt::Unchecked);
    }
    QTableView view;
    view.setStyleSheet(Style::styleSheet(QString::fromLatin1(Style::amethystKamri)));
    view.setModel(&model);
    if (delegate)
        view.setItemDelegate(delegate);
    view.resize(640, 200);
    view.horizontalHeader()->resizeSection(1, 200);
    view.setCurrentIndex(model.index(0, 1));
    // A coloured cell selected too: the selection's text colour, not the row's.
    view.selectionModel()->select(model.index(1, 2), QItemSelectionModel::Select);
    view.setFocus();
    return view.grab().toImage();
}

TEST(GridTextDelegate, DrawsEveryPixelAsTheStandardDelegate)
{
    const QImage standard = drawn(nullptr);
    GridTextDelegate fast;
    const QImage ours = drawn(&fast);
    ASSERT_EQ(standard.size(), ours.size());
    int differing = 0;
    for (int y = 0; y < standard.height(); ++y)
        for (int x = 0; x < standard.width(); ++x)
            differing += standard.pixel(x, y) != ours.pixel(x, y);
    EXPECT_EQ(differing, 0);
}

} // namespace

namespace {

// The size of every cell of a column of varied texts as the view asks for it (the
// view's font and style) with the given delegate.
std::vector<QSize> sizes(QAbstractItemDelegate* delegate, const QFont& font)
{
    const std::vector<QVariant> values = {
        QStringLiteral("11.222.333/0001-81"), QStringLiteral("FARMACIA ALFA"), QStringLiteral("Razão Açaí Ñandú LTDA"),
        QStringLiteral("  espaços à frente"), QStringLiteral("espaços atrás   "), QStringLiteral("W"),
        QStringLiteral("iiiiiiii"), QStringLiteral("1.250,50"), QStringLiteral("duas\nlinhas"), QString(),
        QStringLiteral(""), QVariant(42), QVariant(3.25), QVariant(QDate(2026, 4, 10)), QVariant()};
    QStandardItemModel model(int(values.size()) + 1, 1);
    for (std::size_t i = 0; i < values.size(); ++i)
        model.setData(model.index(int(i), 0), values[i]);
    auto* checked = new QStandardItem(QStringLiteral("marcado"));
    checked->setCheckable(true);
    model.setItem(int(values.size()), 0, checked);
    QTableView view;
    view.setStyleSheet(Style::styleSheet(QString::fromLatin1(Style::amethystKamri)));
    view.setFont(font);
    view.setModel(&model);
    if (delegate)
        view.setItemDelegate(delegate);
    std::vector<QSize> out;
    for (int row = 0; row < model.rowCount(); ++row)
        out.push_back(view.sizeHintForIndex(model.index(row, 0)));
    return out;
}

// Fitting a column asks every cell in view for its size: the fast measure of a line of
// text must give the standard one, or columns would come out wider or narrower.
TEST(GridTextDelegate, MeasuresEveryCellAsTheStandardDelegate)
{
    QFont large = QApplication::font();
    large.setPointSize(large.pointSize() + 5);
    large.setBold(true);
    for (const QFont& font : {QApplication::font(), large}) {
        GridTextDelegate fast;
        EXPECT_EQ(sizes(&fast, font), sizes(nullptr, font)) << font.toString().toStdString();
    }
}

} // namespace
