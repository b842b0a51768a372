/*
 * Builds a titled row of five tool buttons, one for each Button value from First to Refresh, and
 * turns each button's click into the clicked signal carrying that value; moving the data set is
 * left to whoever connects to it.
 */
#include "RecordNavigator.h"

#include <QHBoxLayout>
#include <QToolButton>

RecordNavigator::RecordNavigator(const QString& title, QWidget* parent) : QGroupBox(title, parent)
{
    auto* row = new QHBoxLayout(this);
    const char* const names[] = {"nbFirst", "nbPrior", "nbNext", "nbLast", "nbRefresh"};
    const QString texts[] = {QStringLiteral("|<"), QStringLiteral("<"), QStringLiteral(">"), QStringLiteral(">|"),
                             QStringLiteral("Atualizar")};
    const QString tips[] = {QStringLiteral("Primeiro"), QStringLiteral("Anterior"), QStringLiteral("Próximo"),
                            QStringLiteral("Último"), QStringLiteral("Atualizar")};
    // The name, text and tip arrays are indexed by the enum value, so their order must follow
    // First to Refresh, and a new button needs an entry in each.
    for (int i = First; i <= Refresh; ++i) {
        auto* button = new QToolButton(this);
        button->setObjectName(QLatin1String(names[i]));
        button->setText(texts[i]);
        button->setToolTip(tips[i]);
        row->addWidget(button);
        connect(button, &QToolButton::clicked, this, [this, i] { emit clicked(i); });
    }
}
