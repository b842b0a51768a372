/*
 * Lays out one company's edits as caption and control pairs, three pairs to a row, with the CNPJ
 * edit and its lookup button sharing one cell. readForm and writeForm copy every field between the
 * edits and a CompanyForm; the IBGE edit is skipped when the edition did not create it. The lookup
 * button either pops up the registry menu or emits firstRegistryRequested, and each menu entry
 * emits registryChosen with its registry. In builds whose money edits format on exit, eventFilter
 * reformats a money edit when the focus leaves it and reports a failed reformat.
 */
#include "CompanyEdits.h"

#include "WidgetBuilders.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QFocusEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QToolButton>

namespace {

QLineEdit* edit(QWidget* parent, const char* name)
{
    return named(new QLineEdit(parent), name);
}

// The current build's money edits are numeric edits, right aligned; the older build's
// are plain text edits that reformat their text when left.
QLineEdit* moneyEdit(QWidget* parent, const char* name, const ConsoleEdition& edition)
{
    auto* e = edit(parent, name);
    // Only the numeric kind is right aligned; the reformatting kind gets its behaviour from the
    // event filter installed below.
    if (!edition.moneyEditsFormatOnExit)
        e->setAlignment(Qt::AlignRight);
    return e;
}

} // namespace

CompanyEdits::CompanyEdits(DialogService& dialogs, const ConsoleEdition& edition, QWidget* parent)
    : QWidget(parent), m_dialogs(dialogs)
{
    QWidget* box = this;
    auto* g = new QGridLayout(box);
    g->setContentsMargins(0, 0, 0, 0);
    // Each pair takes two grid columns, with the caption at column*2 and the control at
    // column*2+1; for example, logical column 2 lands in grid columns 4 and 5, and span widens
    // only the control.
    const auto add = [&](int row, int column, const QString& caption, QWidget* control, int span = 1) {
        g->addWidget(label(caption, box), row, column * 2);
        g->addWidget(control, row, column * 2 + 1, 1, span);
    };
    edtCodigo = edit(box, "edtCodigo");
    edtCodigo->setReadOnly(true);
    edtCNPJ = edit(box, "edtCNPJ");
    edtRazao = edit(box, "edtRazao");
    EdtFantasia = edit(box, "EdtFantasia");
    edtEndereco = edit(box, "edtEndereco");
    edtNumero = edit(box, "edtNumero");
    edtBairro = edit(box, "edtBairro");
    edtCidade = edit(box, "edtCidade");
    edtUF = edit(box, "edtUF");
    edtCEP = edit(box, "edtCEP");
    edtEmail = edit(box, "edtEmail");
    edtFone = edit(box, "edtFone");
    edtResponsavel = edit(box, "edtResponsavel");
    // Without the IBGE code, EdtCodIbge stays null; the layout, readForm and writeForm all test it
    // before use.
    if (edition.ibgeCode)
        EdtCodIbge = edit(box, "EdtCodIbge");
    edt_valor_mensal = moneyEdit(box, "edt_valor_mensal", edition);
    edtVlAnual = moneyEdit(box, "edtVlAnual", edition);
    edt_valor_adesao = moneyEdit(box, "edt_valor_adesao", edition);
    // The filter is installed only in the older build, so the money branch of eventFilter never
    // fires otherwise.
    if (edition.moneyEditsFormatOnExit)
        for (QLineEdit* money : {edt_valor_mensal, edtVlAnual, edt_valor_adesao})
            money->installEventFilter(this);
    EdtVencimento = dateEdit(box, "EdtVencimento");
    edtCadastro = edit(box, "edtCadastro");
    edtCadastro->setReadOnly(true);

    auto* cnpjRow = new QWidget(box);
    auto* cnpjLayout = new QHBoxLayout(cnpjRow);
    cnpjLayout->setContentsMargins(0, 0, 0, 0);
    cnpjLayout->addWidget(edtCNPJ, 1);
    auto* lookupButton = named(new QToolButton(cnpjRow), "BitBtn1");
    lookupButton->setText(QStringLiteral("Consultar CNPJ"));
    cnpjLayout->addWidget(lookupButton);
    BitBtn1 = lookupButton;
    connect(lookupButton, &QToolButton::clicked, this, &CompanyEdits::lookupClicked);
    // Without this menu, PopupMenu1 stays null, and lookupClicked and hasRegistryMenu both read
    // that as having no choice of registry.
    if (edition.cnpjLookupMenu) {
        PopupMenu1 = named(new QMenu(this), "PopupMenu1");
        auto* receita = PopupMenu1->addAction(QStringLiteral("Receitas WS"));
        receita->setObjectName(QStringLiteral("ReceitasWS1"));
        auto* brasil = PopupMenu1->addAction(QStringLiteral("API Brasil"));
        brasil->setObjectName(QStringLiteral("APIBrasil1"));
        connect(receita, &QAction::triggered, this, [this] { emit registryChosen(CompanyRecord::CnpjRegistry::ReceitaWS); });
        connect(brasil, &QAction::triggered, this, [this] { emit registryChosen(CompanyRecord::CnpjRegistry::BrasilAPI); });
    }

    add(0, 0, QStringLiteral("Código"), edtCodigo);
    add(0, 1, QStringLiteral("CNPJ"), cnpjRow);
    add(0, 2, QStringLiteral("Data de Cadastro"), edtCadastro);
    add(1, 0, QStringLiteral("Razão"), edtRazao);
    add(1, 1, QStringLiteral("Fantasia"), EdtFantasia);
    add(1, 2, QStringLiteral("Responsável"), edtResponsavel);
    add(2, 0, QStringLiteral("Endereço"), edtEndereco);
    add(2, 1, QStringLiteral("Numero"), edtNumero);
    add(2, 2, QStringLiteral("Bairro"), edtBairro);
    add(3, 0, QStringLiteral("Cidade"), edtCidade);
    add(3, 1, QStringLiteral("UF"), edtUF);
    add(3, 2, QStringLiteral("CEP"), edtCEP);
    add(4, 0, QStringLiteral("Email"), edtEmail);
    add(4, 1, QStringLiteral("Fone"), edtFone);
    if (EdtCodIbge)
        add(4, 2, QStringLiteral("Cod IBGE"), EdtCodIbge);
    add(5, 0, QStringLiteral("Valor Mensal"), edt_valor_mensal);
    add(5, 1, QStringLiteral("Valor Anual"), edtVlAnual);
    add(5, 2, QStringLiteral("Valor Adesão"), edt_valor_adesao);
    add(6, 0, QStringLiteral("Vencimento"), EdtVencimento);

    auto* planos = new QHBoxLayout;
    rdgPlanos = radioGroup(QStringLiteral("Planos"),
                           {QStringLiteral("Mensal"), QStringLiteral("Semestral"), QStringLiteral("Anual")}, -1, box,
                           "rdgPlanos", planos);
    rdgPlanos->setExclusive(true);
    ckbAtivo = named(new QCheckBox(QStringLiteral("Ativo"), box), "ckbAtivo");
    planos->addWidget(ckbAtivo);
    planos->addStretch(1);
    // Vencimento fills grid columns 0 and 1 of row 6, so the plan buttons and the Ativo box take
    // the rest of that row, columns 2 to 5.
    g->addLayout(planos, 6, 2, 1, 4);

    g->addWidget(label(QStringLiteral("OBSERVAÇÕES:"), box), 7, 0);
    memObservacao = named(new QPlainTextEdit(box), "memObservacao");
    memObservacao->setFixedHeight(50);
    // The observations are kept in capitals, as typed into the old edit.
    connect(memObservacao, &QPlainTextEdit::textChanged, this, [this] {
        const QString text = memObservacao->toPlainText();
        // The text is rewritten only when upper-casing changes it. setPlainText fires textChanged
        // again, but the second pass finds the text already in capitals and stops there.
        if (text != text.toUpper()) {
            const int position = memObservacao->textCursor().position();
            memObservacao->setPlainText(text.toUpper());
            QTextCursor cursor = memObservacao->textCursor();
            // setPlainText moves the cursor, so the old position is restored, clamped to the old
            // text's length.
            cursor.setPosition(std::min(position, int(text.size())));
            memObservacao->setTextCursor(cursor);
        }
    });
    g->addWidget(memObservacao, 7, 1, 1, 5);
    // Stretch goes only to the control columns 1, 3 and 5, with the first of them taking twice the
    // share of the others.
    g->setColumnStretch(1, 2);
    g->setColumnStretch(3, 1);
    g->setColumnStretch(5, 1);
}

void CompanyEdits::lookupClicked()
{
    if (PopupMenu1)
        PopupMenu1->popup(BitBtn1->mapToGlobal(QPoint(0, BitBtn1->height())));
    else
        emit firstRegistryRequested();
}

CompanyForm CompanyEdits::readForm() const
{
    CompanyForm f;
    f.codigo = edtCodigo->text();
    f.cnpj = edtCNPJ->text();
    f.razao = edtRazao->text();
    f.fantasia = EdtFantasia->text();
    f.endereco = edtEndereco->text();
    f.numero = edtNumero->text();
    f.bairro = edtBairro->text();
    f.cidade = edtCidade->text();
    f.uf = edtUF->text();
    f.cep = edtCEP->text();
    f.email = edtEmail->text();
    f.fone = edtFone->text();
    f.responsavel = edtResponsavel->text();
    f.codibge = EdtCodIbge ? EdtCodIbge->text() : QString();
    f.observacao = memObservacao->toPlainText();
    f.vlMensal = edt_valor_mensal->text();
    f.vlAnual = edtVlAnual->text();
    f.vlAdesao = edt_valor_adesao->text();
    // An empty date edit reads "//" (its mask's separators): no date, not a wrong one.
    f.vencimento = isUnfilledDate(EdtVencimento->text()) ? QString() : EdtVencimento->text();
    f.cadastro = isUnfilledDate(edtCadastro->text()) ? QString() : edtCadastro->text();
    // This is -1 when no plan button is checked.
    f.plano = rdgPlanos->checkedId();
    f.ativo = ckbAtivo->isChecked();
    return f;
}

void CompanyEdits::writeForm(const CompanyForm& f)
{
    edtCodigo->setText(f.codigo);
    edtCNPJ->setText(f.cnpj);
    edtRazao->setText(f.razao);
    EdtFantasia->setText(f.fantasia);
    edtEndereco->setText(f.endereco);
    edtNumero->setText(f.numero);
    edtBairro->setText(f.bairro);
    edtCidade->setText(f.cidade);
    edtUF->setText(f.uf);
    edtCEP->setText(f.cep);
    edtEmail->setText(f.email);
    edtFone->setText(f.fone);
    edtResponsavel->setText(f.responsavel);
    if (EdtCodIbge)
        EdtCodIbge->setText(f.codibge);
    memObservacao->setPlainText(f.observacao);
    edt_valor_mensal->setText(f.vlMensal);
    edtVlAnual->setText(f.vlAnual);
    edt_valor_adesao->setText(f.vlAdesao);
    EdtVencimento->setText(f.vencimento);
    edtCadastro->setText(f.cadastro);
    // No choice: an exclusive group keeps its button unless told otherwise.
    rdgPlanos->setExclusive(false);
    for (QAbstractButton* b : rdgPlanos->buttons())
        b->setChecked(rdgPlanos->id(b) == f.plano);
    rdgPlanos->setExclusive(true);
    ckbAtivo->setChecked(f.ativo);
}

void CompanyEdits::amountEditExit(QLineEdit* edit)
{
    // A text that is no number is reported and the cursor goes back to it.
    const FailureDisplay backToEdit{FailureDisplay::Box::Error, {}, [edit](const Error&) { edit->setFocus(); }};
    // If CompanyRecord::amountEditExit throws, setText is never reached, so the typed text stays
    // as it was and the error box is shown.
    runAction(m_dialogs, [edit] { edit->setText(CompanyRecord::amountEditExit(edit->text())); }, backToEdit);
}

bool CompanyEdits::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving a money edit for another control of the window; a message box or a menu
    // taking the focus is not leaving it.
    if ((watched == edt_valor_mensal || watched == edtVlAnual || watched == edt_valor_adesao) &&
        event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // Leaving by Tab, a mouse click or a shortcut reformats the edit; only window activation
        // and popups are let through without it.
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason)
            amountEditExit(static_cast<QLineEdit*>(watched));
    }
    // The event is not consumed here, so the edit still gets its own focus-out handling.
    return QWidget::eventFilter(watched, event);
}
