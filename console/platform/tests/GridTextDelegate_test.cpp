// The grid's fast text drawing leaves every pixel as the standard delegate draws it.
#include "GridTextDelegate.h"

#include "Style.h"

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QStandardItemModel>
#include <QTableView>

#include <gtest/gtest.h>

namespace {

// A grid with what the console's grids show: plain and empty cells, a coloured row,
// a number, a check cell, a text the column must wrap, the current cell and a
// coloured one selected.
QImage drawn(QAbstractItemDelegate* delegate)
{
    QStandardItemModel model(4, 4);
    const QStringList texts = {"11.222.333/0001-81", "FARMACIA ALFA", "1250,50", "",
                               "11.444.777/0001-61", "DROGARIA BETA LTDA", "99,99", "",
                               "12.345.678/0001-95", "FARMACIA COM UM NOME LONGO DEMAIS PARA A COLUNA", "0,00", "",
                               "", "", "", ""};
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
