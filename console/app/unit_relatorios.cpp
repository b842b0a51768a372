/*
 * Builds the frameless reports chooser and runs its one report. "Gerar" loads the chosen type's
 * listing through a report window that lasts only for that click. It then hands a paint callback
 * to the dialog service's landscape print preview. "Voltar" closes the dialog.
 */
#include "unit_relatorios.h"

#include "unit_relatorio_listagem_clientes.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// A flat button on a coloured panel, as the chooser's two actions are drawn.
QPushButton* panelButton(const QString& text, const char* name, const QString& colour, QWidget* parent,
                         QLayout* into)
{
    // The flat button sits inside a frame with 2-pixel margins, so the frame's stylesheet colour
    // shows as the button's face. The button itself is returned so the caller can connect its
    // click.
    auto* panel = new QFrame(parent);
    panel->setStyleSheet(QStringLiteral("QFrame { background: %1; border-radius: 4px; }").arg(colour));
    auto* layout = new QHBoxLayout(panel);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* button = new QPushButton(text, panel);
    button->setObjectName(QLatin1String(name));
    button->setFlat(true);
    layout->addWidget(button);
    into->addWidget(panel);
    return button;
}

} // namespace

Tform_relatorios::Tform_relatorios(DbConnection& conexao, DialogService& dialogs, ResellerScope scope,
                                   std::function<QDate()> today, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_conexao(conexao), m_dialogs(dialogs),
      m_scope(std::move(scope)), m_today(std::move(today))
{
    setObjectName(QStringLiteral("form_relatorios"));
    setWindowTitle(QStringLiteral("GERAR RELATÓRIOS"));
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("GERAR RELATÓRIOS"), this);
    title->setAlignment(Qt::AlignCenter);
    QFont font = title->font();
    font.setBold(true);
    title->setFont(font);
    layout->addWidget(title);
    layout->addWidget(new QLabel(QStringLiteral("Escolha o Tipo de Relatório"), this));
    cmb_tipo_relatorios = new QComboBox(this);
    cmb_tipo_relatorios->setObjectName(QStringLiteral("cmb_tipo_relatorios"));
    cmb_tipo_relatorios->addItem(QStringLiteral("CLIENTES ATIVOS"));
    // Index 0 is the only index for which the report window returns a listing.
    cmb_tipo_relatorios->setCurrentIndex(0);
    layout->addWidget(cmb_tipo_relatorios);
    auto* buttons = new QHBoxLayout;
    btn_gerar = panelButton(QStringLiteral("Gerar"), "btn_gerar", QStringLiteral("#2e7d32"), this, buttons);
    btn_voltar = panelButton(QStringLiteral("Voltar"), "btn_voltar", QStringLiteral("#9e9e9e"), this, buttons);
    layout->addLayout(buttons);
    setFixedSize(360, 170);

    connect(btn_gerar, &QPushButton::clicked, this, &Tform_relatorios::btn_gerarClick);
    connect(btn_voltar, &QPushButton::clicked, this, &Tform_relatorios::btn_voltarClick);
}

void Tform_relatorios::btn_gerarClick()
{
    runAction(m_dialogs, [this] {
        // The report window lives for this one report; it goes when the preview closes,
        // also after a failure.
        Tform_relatorio_listagem_clientes reportWindow(m_conexao, m_scope, this);
        const auto report = reportWindow.fnc_relatorio_listagem_cliente(cmb_tipo_relatorios->currentIndex());
        if (!report)
            return;
        // The print date is read once, before the preview opens, so every page the preview
        // repaints carries the same date.
        const QDate printDate = m_today();
        // The callback captures report and printDate by reference. It therefore relies on the
        // preview doing all its painting before this lambda returns and those locals go away.
        m_dialogs.printPreview(CustomerListing::title, QPageLayout::Landscape, [&](QPagedPaintDevice& device) {
            Tform_relatorio_listagem_clientes::paint(device, *report, printDate);
        });
    });
}

void Tform_relatorios::btn_voltarClick()
{
    // On a QDialog, close hides the window, and a modal exec then ends with Rejected.
    close();
}
