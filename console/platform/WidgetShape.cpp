#include "WidgetShape.h"

#include "core/Errors.h"

#include <QLineEdit>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QRegion>
#include <QTextDocument>
#include <QTextEdit>

#include <cmath>

void ArredondarCantos(QWidget& Componente, const QString& Y)
{
    bool ok = false;
    const int diameter = Y.toInt(&ok);
    if (!ok)
        throw ConversionError(QStringLiteral("'%1' não é um valor inteiro válido").arg(Y));

    // An edit's formatting rectangle shrinks by 4 pixels on every side, so the text
    // keeps clear of the rounded corners.
    if (auto* line = qobject_cast<QLineEdit*>(&Componente)) {
        line->setTextMargins(line->textMargins() + QMargins(4, 4, 4, 4));
    } else if (auto* text = qobject_cast<QTextEdit*>(&Componente)) {
        text->document()->setDocumentMargin(text->document()->documentMargin() + 4);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(&Componente)) {
        plain->document()->setDocumentMargin(plain->document()->documentMargin() + 4);
    }

    QPainterPath path;
    path.addRoundedRect(QRectF(Componente.rect()), diameter / 2.0, diameter / 2.0);
    Componente.setMask(QRegion(path.toFillPolygon().toPolygon()));
    Componente.update();
}

void CentralizarPanel(QWidget& Componente, const QWidget& ComponenteReferencia)
{
    // nearbyint in the default rounding mode sends halves to the even neighbour.
    const auto centred = [](int outer, int inner) { return static_cast<int>(std::nearbyint((outer - inner) / 2.0)); };
    Componente.move(centred(ComponenteReferencia.width(), Componente.width()),
                    centred(ComponenteReferencia.height(), Componente.height()));
}
