#include "GridTextDelegate.h"

#include <QApplication>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QtMath>

#include <limits>

namespace {

// The text margin of a view item on each side, as the style lays the item out.
int textMargin(const QStyle* style, const QWidget* widget)
{
    return style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
}

const QStyle* styleOf(const QStyleOptionViewItem& option)
{
    return option.widget ? option.widget->style() : QApplication::style();
}

// Whether the cell holds nothing but one line of text: anything else (a check box, a
// picture, a font of the model's, a size of its own, more than one line) is the
// standard delegate's. The delegate's display text has its line breaks as line
// separators.
bool isOneLineOfText(const QModelIndex& index, const QString& text)
{
    return !text.contains(u'\n') && !text.contains(QChar::LineSeparator) &&
           !index.data(Qt::CheckStateRole).isValid() && !index.data(Qt::DecorationRole).isValid() &&
           !index.data(Qt::FontRole).isValid();
}

} // namespace

void GridTextDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QWidget* widget = option.widget;
    const QStyle* style = styleOf(option);
    // The text as the standard delegate shows it: nothing for a null value, numbers and
    // dates in the view's locale.
    const QVariant display = index.data(Qt::DisplayRole);
    const QString text = display.isValid() && !display.isNull() ? displayText(display, option.locale) : QString();
    const int margin = textMargin(style, widget);
    const QRect room = option.rect.adjusted(margin, 0, -margin, 0);
    const QFontMetricsF metrics(option.font);
    const qreal width = metrics.horizontalAdvance(text);
    // Anything but one line of text that fits (a check box, a picture, a font of the
    // model's, a text to wrap or elide) is drawn the standard way.
    if (width > room.width() || !isOneLineOfText(index, text)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = !(option.state & QStyle::State_Enabled) ? QPalette::Disabled
                                       : (option.state & QStyle::State_Active) ? QPalette::Normal
                                                                              : QPalette::Inactive;
    // The panel as the style draws it (selection, hover, the model's background).
    QStyleOptionViewItem panel = option;
    panel.index = index;
    if (const QVariant background = index.data(Qt::BackgroundRole); background.isValid())
        panel.backgroundBrush = qvariant_cast<QBrush>(background);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &panel, painter, widget);

    if (!text.isEmpty()) {
        QColor color = option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
        if (!selected)
            if (const QVariant foreground = index.data(Qt::ForegroundRole); foreground.isValid())
                color = qvariant_cast<QBrush>(foreground).color();
        const QVariant alignment = index.data(Qt::TextAlignmentRole);
        const Qt::Alignment align = QStyle::visualAlignment(
            option.direction,
            alignment.isValid() ? Qt::Alignment(alignment.toInt()) : Qt::Alignment(Qt::AlignLeft | Qt::AlignVCenter));
        // Where the style puts a line: moved along it by the alignment, and its height
        // (the text engine's, in whole pixels) centred in the cell as whole pixels.
        qreal x = room.x();
        if (align & Qt::AlignRight)
            x += room.width() - width;
        else if (align & Qt::AlignHCenter)
            x += (room.width() - width) / 2;
        const int lineHeight = qCeil(metrics.ascent() + metrics.descent());
        int top = room.y() + (room.height() - lineHeight) / 2;
        if (align & Qt::AlignTop)
            top = room.y();
        else if (align & Qt::AlignBottom)
            top = room.y() + room.height() - lineHeight;
        painter->save();
        painter->setPen(color);
        painter->setFont(option.font);
        painter->drawText(QPointF(x, top + metrics.ascent()), text);
        painter->restore();
    }
    if (option.state & QStyle::State_HasFocus) {
        QStyleOptionFocusRect focus;
        focus.QStyleOption::operator=(option);
        focus.rect = option.rect;
        focus.state |= QStyle::State_KeyboardFocusChange;
        focus.state |= QStyle::State_Item;
        focus.backgroundColor = option.palette.color(group, selected ? QPalette::Highlight : QPalette::Window);
        style->drawPrimitive(QStyle::PE_FrameFocusRect, &focus, painter, widget);
    }
}

QSize GridTextDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant display = index.data(Qt::DisplayRole);
    const QString text = display.isValid() && !display.isNull() ? displayText(display, option.locale) : QString();
    // An empty cell gets the height of a line of the font rather than of its text: the
    // standard delegate's rule, left to it.
    if (text.isEmpty() || !isOneLineOfText(index, text) || index.data(Qt::SizeHintRole).isValid())
        return QStyledItemDelegate::sizeHint(option, index);
    // The line as the style lays a view item's text out (no width to wrap at): its
    // natural width, which counts trailing spaces and a last glyph reaching past its
    // advance, and its height, each rounded up to whole pixels, with the text margin on
    // both sides.
    QTextLayout layout(text, option.font);
    QTextOption wrap;
    wrap.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(wrap);
    layout.beginLayout();
    QTextLine line = layout.createLine();
    line.setLineWidth(std::numeric_limits<int>::max() / 256);  // the text engine's widest line
    const bool oneLine = line.isValid() && !layout.createLine().isValid();
    layout.endLayout();
    if (!oneLine)
        return QStyledItemDelegate::sizeHint(option, index);
    return {qCeil(line.naturalTextWidth()) + 2 * textMargin(styleOf(option), option.widget), qCeil(line.height())};
}
