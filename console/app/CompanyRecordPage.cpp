#include "CompanyRecordPage.h"

#include "WidgetBuilders.h"
#include "rules/AccessLevel.h"

#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

CompanyRecordPage::CompanyRecordPage(DialogService& dialogs, const ConsoleSession& session, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs), m_session(session)
{
    setObjectName(QStringLiteral("TabDadosEmpresa"));
    auto* layout = new QGridLayout(this);
    layout->addWidget(label(QStringLiteral("Vencimento"), this), 0, 0);
    layout->addWidget(dateEdit(this, "EdtVencimento"), 0, 1);
    auto* gravar = button(QStringLiteral("Gravar"), this, "Button2");
    auto* sair = button(QStringLiteral("Sair"), this, "Button3");
    auto* gerar = button(QStringLiteral("Gerar Boleto"), this, "Button10");
    layout->addWidget(gravar, 1, 0);
    layout->addWidget(sair, 1, 1);
    layout->addWidget(gerar, 1, 2);
    auto* panel = named(new QWidget(this), "PnlQtdBoletos");
    panel->setVisible(false);
    layout->addWidget(panel, 2, 0, 1, 3);
    edtNrBoleto = named(new QLineEdit(this), "edtNrBoleto");
    edtNrBoleto->setVisible(false);
    layout->addWidget(edtNrBoleto, 3, 0);
    layout->setRowStretch(4, 1);
    layout->setColumnStretch(3, 1);
    connect(sair, &QPushButton::clicked, this, &CompanyRecordPage::leaveRequested);
    connect(gerar, &QPushButton::clicked, this, &CompanyRecordPage::Button10Click);
}

void CompanyRecordPage::setNrBoleto(const QString& number)
{
    edtNrBoleto->setText(number);
}

void CompanyRecordPage::Button10Click()
{
    if (!m_session.loggedIn)
        return;
    // The quantity panel and the runs come with the boleto runs.
    runAction(m_dialogs,
              [this] { AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::GerarBoleto); });
}
