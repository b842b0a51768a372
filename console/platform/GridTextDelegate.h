#pragma once
// Draws a grid's cells of one line of text that fits straight with the painter: the
// style's item delegate asks the model about ten roles for every cell and lays each
// text out through the full text engine, which at every search and mark click of a
// short list cost more than reading its rows. The pixels are the standard delegate's
// (its panel, margins, alignment, row colour, focus); a check box, a picture, a
// model's font or a text to wrap or elide is drawn by the standard delegate itself.
// Its size hint, which fitting a column asks of every cell in view, measures such a
// cell the same way: the line laid out as the style lays it out, without the style's
// item layout around it (roles, check and decoration rectangles, style sheet rules).
#include <QStyledItemDelegate>

class GridTextDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};
