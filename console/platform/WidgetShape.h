#pragma once
// Two helpers that shape window controls, kept beside the windows because the data
// layer's utilities object cannot reach widgets.
#include <QString>

class QWidget;

// Gives the control rounded corners whose ellipse is Y pixels wide and high, and moves
// an edit's text 4 pixels further in on every side. Y must be a whole number: any
// other text raises ConversionError before anything changes.
void ArredondarCantos(QWidget& Componente, const QString& Y);
// Centres the control within the reference's size, in its parent's coordinates;
// halves round to the even neighbour.
void CentralizarPanel(QWidget& Componente, const QWidget& ComponenteReferencia);
