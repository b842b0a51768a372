#include "CompanyListPage.h"

#include "CompanyFilterPane.h"
#include "CompanyGrid.h"
#include "NFSeBatch.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"
#include "core/Errors.h"
#include "rules/AccessLevel.h"
#include "rules/BankBoletoRuns.h"
#include "rules/EfiBoletoRuns.h"
#include "rules/Login.h"
#include "settings/InstallationSettings.h"
#include "unit_relatorios.h"

#include <QApplication>
#include <QCheckBox>
#include <QFocusEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QSqlRecord>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

CompanyListPage::CompanyListPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                 QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session)
{
    setObjectName(QStringLiteral("TabListaEmpresas"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(buildTopPanel());

    auto* middle = new QHBoxLayout;
    SplitView1 = new CompanyFilterPane(this);
    middle->addWidget(SplitView1);
    auto* gridColumn = new QVBoxLayout;
    gridColumn->addWidget(label(QStringLiteral("Clique em delete para excluir parceiro"), this));
    buildGrid();
    gridColumn->addWidget(DBGrid3, 1);
    auto* totals = new QHBoxLayout;
    totals->addStretch(1);
    totals->addWidget(label(QStringLiteral("Total:"), this, "Label24"));
    lbl_valormensal = label(QStringLiteral("0,00"), this, "lbl_valormensal");
    totals->addWidget(lbl_valormensal);
    gridColumn->addLayout(totals);
    middle->addLayout(gridColumn, 1);
    layout->addLayout(middle, 1);
    layout->addWidget(buildBottomBar());

    connect(SplitView1, &CompanyFilterPane::searchRequested, this, &CompanyListPage::Button5Click);
    MaskEdit3->installEventFilter(this);
    DBGrid3->installEventFilter(this);
}

CompanyListPage::~CompanyListPage()
{
    // Leaving the search edit while the page goes must not search any more.
    MaskEdit3->removeEventFilter(this);
    DBGrid3->removeEventFilter(this);
}

QWidget* CompanyListPage::buildTopPanel()
{
    auto* top = named(new QWidget(this), "Panel1");
    auto* row = new QHBoxLayout(top);
    row->addWidget(label(QStringLiteral("Razão ou CNPJ do Cliente"), top));
    MaskEdit3 = named(new QLineEdit(top), "MaskEdit3");
    MaskEdit3->setMinimumWidth(260);
    row->addWidget(MaskEdit3);
    Button5 = button(QStringLiteral("Pesquisar"), top, "Button5");
    row->addWidget(Button5);
    const ConsoleEdition& edition = m_session.edition();
    auto* filtros = button(edition.filtrosCaption, top, "btnFiltros");
    row->addWidget(filtros);
    if (edition.resellerFilter) {
        row->addWidget(label(QStringLiteral("CNPJ do Representante"), top, "Label18"));
        edtCNPJRepresentante = named(new QLineEdit(top), "edtCNPJRepresentante");
        edtCNPJRepresentante->setInputMask(QStringLiteral("99.999.999/9999-99;_"));
        edtCNPJRepresentante->setMinimumWidth(150);
        row->addWidget(edtCNPJRepresentante);
    }
    if (edition.stateFilter) {
        row->addWidget(label(QStringLiteral("UF"), top));
        CbxEstados = named(new QComboBox(top), "CbxEstados");
        CbxEstados->addItems(CompanyList::estados());
        row->addWidget(CbxEstados);
    }
    row->addStretch(1);
    row->addWidget(label(QStringLiteral("Total Clientes:"), top, "Label22"));
    lblTotClientes = label(QStringLiteral("0"), top, "lblTotClientes");
    row->addWidget(lblTotClientes);

    connect(Button5, &QPushButton::clicked, this, &CompanyListPage::Button5Click);
    connect(filtros, &QPushButton::clicked, this, &CompanyListPage::btnFiltrosClick);
    connect(MaskEdit3, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = MaskEdit3->cursorPosition();
            MaskEdit3->setText(upper);
            MaskEdit3->setCursorPosition(cursor);
        }
    });
    return top;
}

QWidget* CompanyListPage::buildBottomBar()
{
    auto* bar = new QWidget(this);
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 0, 0, 0);
    const ConsoleEdition& edition = m_session.edition();
    auto* relatorios = button(edition.relatoriosCaption, this, "SpeedButton5");
    auto* gerar = button(edition.gerarBoletosCaption, this, "btnMultiBoletoEFI");
    row->addWidget(relatorios);
    row->addWidget(gerar);
    if (edition.nfseIssue) {
        auto* nfse = button(QStringLiteral("Emitir NFSe"), this, "BtnEmitirNFSe");
        row->addWidget(nfse);
        connect(nfse, &QPushButton::clicked, this, &CompanyListPage::BtnEmitirNFSeClick);
    }
    auto* nova = button(edition.novaEmpresaCaption, this, "SpeedButton6");
    row->addWidget(nova);
    // Hidden in the form and shown by nothing, as the marked bank run has always been.
    auto* panel8 = named(new QWidget(bar), "Panel8");
    auto* panel8Row = new QHBoxLayout(panel8);
    panel8Row->setContentsMargins(0, 0, 0, 0);
    auto* gerarBanco = button(QStringLiteral("Gerar Boleto"), panel8, "SpeedButton4");
    panel8Row->addWidget(gerarBanco);
    panel8->setVisible(false);
    row->addWidget(panel8);
    connect(gerarBanco, &QPushButton::clicked, this, &CompanyListPage::SpeedButton4Click);
    row->addStretch(1);
    connect(nova, &QPushButton::clicked, this, &CompanyListPage::newCompanyRequested);
    connect(relatorios, &QPushButton::clicked, this, &CompanyListPage::SpeedButton5Click);
    connect(gerar, &QPushButton::clicked, this, &CompanyListPage::btnMultiBoletoEFIClick);
    return bar;
}

void CompanyListPage::buildGrid()
{
    std::vector<GridModel::Column> columns = {{QStringLiteral("selecao"), QStringLiteral("[]")},
                                              {QStringLiteral("cnpj"), QStringLiteral("CNPJ/CPF")},
                                              {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                                              {QStringLiteral("razao"), QStringLiteral("Razão")},
                                              {QStringLiteral("vencimento"), QStringLiteral("vencimento")},
                                              {QStringLiteral("data"), QStringLiteral("Dt.Cadastro")},
                                              {QStringLiteral("cidade"), QStringLiteral("Cidade")}};
    if (m_session.edition().stateFilter)
        columns.push_back({QStringLiteral("uf"), QStringLiteral("UF")});
    columns.push_back({QStringLiteral("vlmensal"), QStringLiteral("Valor R$")});
    columns.push_back({QStringLiteral("boletosabertos"), QStringLiteral("Bol.")});
    m_qryConsulta.setColumns(std::move(columns));
    m_qryConsulta.setFormat(QStringLiteral("cnpj"), GridModel::Format::Cnpj);
    m_qryConsulta.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Plain2);
    m_qryConsulta.setFormat(QStringLiteral("vencimento"), GridModel::Format::Date);
    m_qryConsulta.setFormat(QStringLiteral("data"), GridModel::Format::Date);
    m_qryConsulta.setCheckField(QStringLiteral("selecao"));
    // Companies whose fee is due today or earlier are drawn in blue.
    m_qryConsulta.setRowColor(
        [this](const QSqlRecord& row) {
            const QDate due = row.value(QStringLiteral("vencimento")).toDate();
            return due.isValid() && due <= m_session.today();
        },
        QColor(Qt::blue));
    DBGrid3 = new CompanyGrid(m_qryConsulta, QStringLiteral("selecao"), this);
    CheckBoxSelecao = DBGrid3->headerCheckBox();

    // In the older build the count is written by a search only (Button5Click).
    if (m_session.edition().countFollowsList)
        connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, &CompanyListPage::showCount);
    connect(DBGrid3, &QTableView::clicked, this, &CompanyListPage::DBGrid3CellClick);
    connect(DBGrid3, &QTableView::doubleClicked, this, [this] {
        if (m_session.loggedIn)
            emit openCompanyRequested();
    });
    connect(CheckBoxSelecao, &QCheckBox::clicked, this, &CompanyListPage::CheckBoxSelecaoClick);
}

void CompanyListPage::focusSearch()
{
    // Only while the list is shown: the window is activated again after every message
    // box, and a search edit focused behind another tab would search, and bring the list
    // forward, on the user's next click there.
    if (isVisible())
        (m_dateToCorrect ? m_dateToCorrect : MaskEdit3)->setFocus();
}

void CompanyListPage::holdImpossibleDate(bool searched)
{
    // The cursor goes to the impossible date (and comes back there whenever the window
    // is activated again) instead of the search edit, whose leaving would search and
    // fail again before the user could correct it.
    m_dateToCorrect = searched ? nullptr : impossibleDateEdit();
    if (m_dateToCorrect)
        m_dateToCorrect->setFocus();
}

void CompanyListPage::rebuildOnEntry()
{
    if (!m_session.loggedIn || m_searching)
        return;
    // The same impossible date is reported once; until the user corrects it (and
    // searches) the list stays as the last good search left it.
    if (m_dateToCorrect && impossibleDateEdit() == m_dateToCorrect) {
        m_dateToCorrect->setFocus();
        return;
    }
    holdImpossibleDate(runAction(m_dialogs, [this] { fnc_consulta(); }));
}

QLineEdit* CompanyListPage::impossibleDateEdit() const
{
    for (QLineEdit* edit : {SplitView1->edtInicio(), SplitView1->edtFim()}) {
        if (isUnfilledDate(edit->text()))
            continue;
        try {
            BrFormat::parseDate(edit->text());
        } catch (const ConversionError&) {
            return edit;
        }
    }
    return nullptr;
}

CompanyFilter CompanyListPage::readFilter() const
{
    CompanyFilter filter;
    filter.search = MaskEdit3->text();
    if (edtCNPJRepresentante)
        filter.resellerFilter = Login::onlyNumbers(edtCNPJRepresentante->text());
    filter.mayFilterReseller =
        AccessLevel::allows(m_session.nivelUsuario, AccessLevel::Action::FiltroRepresentante);
    if (CbxEstados)
        filter.estado = CbxEstados->currentText();
    SplitView1->fill(filter);
    return filter;
}

void CompanyListPage::fnc_consulta()
{
    const Statement s = CompanyList::listStatement(readFilter(), m_session.scope(), m_session.edition());
    m_qryConsulta.open(m_conexao, s.sql, s.params);
}

QString CompanyListPage::SumValues()
{
    DBGrid3->setUpdatesEnabled(false);
    const Money sum = CompanyList::sumMensal(m_qryConsulta);
    DBGrid3->setUpdatesEnabled(true);
    setCurrentCompanyRow(0);
    return BrFormat::money(sum);
}

void CompanyListPage::showTotals()
{
    lbl_valormensal->setText(SumValues());
    showCount();
}

void CompanyListPage::showCount()
{
    lblTotClientes->setText(QString::number(m_qryConsulta.rowCount()));
}

int CompanyListPage::currentCompanyRow() const
{
    const int row = DBGrid3->currentIndex().row();
    return row < m_qryConsulta.rowCount() ? row : -1;
}

void CompanyListPage::setCurrentCompanyRow(int row)
{
    if (row >= 0 && row < m_qryConsulta.rowCount())
        DBGrid3->setCurrentIndex(m_qryConsulta.index(row, m_qryConsulta.record().indexOf(QStringLiteral("cnpj"))));
}

void CompanyListPage::Button5Click()
{
    if (m_searching)
        return;
    m_searching = true;
    emit showRequested();
    DBGrid3->setFocus();
    if (m_session.loggedIn) {
        m_conexao.setLocalFailover(true);
        Button5->setEnabled(false);
        const bool searched = runAction(m_dialogs, [this] {
            m_conexao.open();
            fnc_consulta();
            lbl_valormensal->setText(SumValues());
            showCount();
        });
        Button5->setEnabled(true);
        holdImpossibleDate(searched);
    }
    m_searching = false;
}

void CompanyListPage::DBGrid3CellClick(const QModelIndex& index)
{
    if (!m_session.loggedIn || !index.isValid())
        return;
    if (m_qryConsulta.record().fieldName(index.column()) != QStringLiteral("selecao"))
        return;
    runAction(m_dialogs, [&] {
        const int row = index.row();
        CompanyList::toggleMark(m_conexao, m_session.scope(),
                                m_qryConsulta.value(row, QStringLiteral("codigo")).toInt(),
                                m_qryConsulta.value(row, QStringLiteral("selecao")).toString());
        m_qryConsulta.refresh(m_conexao);
        if (row < m_qryConsulta.rowCount())
            DBGrid3->setCurrentIndex(m_qryConsulta.index(row, index.column()));
    });
}

void CompanyListPage::CheckBoxSelecaoClick()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] {
        const int from = std::max(0, currentCompanyRow());
        QStringList cnpjs;
        for (int row = from; row < m_qryConsulta.rowCount(); ++row)
            cnpjs << m_qryConsulta.value(row, QStringLiteral("cnpj")).toString();
        DBGrid3->setUpdatesEnabled(false);
        CompanyList::setMarks(m_conexao, m_session.scope(), cnpjs, CheckBoxSelecao->isChecked());
        DBGrid3->setUpdatesEnabled(true);
        m_qryConsulta.refresh(m_conexao);
        setCurrentCompanyRow(0);
    });
}

void CompanyListPage::DBGrid3KeyDown(int key)
{
    if (key != Qt::Key_Delete || !m_session.loggedIn)
        return;
    const int row = currentCompanyRow();
    if (row < 0)
        return;
    if (!m_dialogs.confirmation(QStringLiteral("Tem Certeza de que deseja excluir cliente"),
                                QStringLiteral("Confirmação")))
        return;
    runAction(m_dialogs, [&] {
        CompanyList::deleteCompany(m_conexao, m_session.scope(),
                                   m_qryConsulta.value(row, QStringLiteral("codigo")).toInt());
        m_qryConsulta.refresh(m_conexao);
    });
}

void CompanyListPage::btnFiltrosClick()
{
    SplitView1->setVisible(!SplitView1->isVisible());
}

void CompanyListPage::btnMultiBoletoEFIClick()
{
    if (!m_session.loggedIn)
        return;
    if (!runAction(m_dialogs,
                   [this] { AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::AcoesEmLote); }))
        return;
    if (!m_dialogs.confirmation(QStringLiteral("Deseja emitir boleto para clientes selecionados?"))) {
        runAction(m_dialogs, [this] {
            BillingCompany::clearMarks(m_conexao, m_session.scope());
            m_qryConsulta.refresh(m_conexao);
        });
        return;
    }
    runAction(m_dialogs, [&] {
        const std::vector<CompanyRow> rows = listedCompanies();
        EfiBoletoRuns(*(*m_controller)->BoletoEFI(), m_conexao, m_session.scope(), m_session.edition())
            .runMarked(rows);
        m_dialogs.information(QStringLiteral("Boleto(s) gerado(s) com sucesso"));
    });
    // Also after a failure: the list shows which companies are still marked.
    runAction(m_dialogs, [this] { m_qryConsulta.refresh(m_conexao); });
}

void CompanyListPage::SpeedButton4Click()
{
    if (!m_session.loggedIn)
        return;
    runAction(m_dialogs, [this] {
        if (!m_controller || !*m_controller)
            throw Error(QStringLiteral("Os boletos não estão disponíveis nesta janela."));
        BankBoletoRun run(*(*m_controller)->MensalidadeSistema(), m_conexao, m_session.scope());
        if (!m_dialogs.confirmation(BankBoletoRun::markedQuestion)) {
            run.declineMarked();
            return;
        }
        QString drawn;
        const auto shown = qScopeGuard([&] {
            if (!drawn.isEmpty())
                emit boletoNumberDrawn(drawn);
        });
        run.runMarked(listedCompanies(), drawn);
    });
    // Also after a failure: the list shows which companies are still marked.
    runAction(m_dialogs, [this] { m_qryConsulta.refresh(m_conexao); });
}

std::vector<CompanyRow> CompanyListPage::listedCompanies() const
{
    if (!m_controller || !*m_controller)
        throw Error(QStringLiteral("Os boletos não estão disponíveis nesta janela."));
    std::vector<CompanyRow> rows;
    rows.reserve(size_t(m_qryConsulta.rowCount()));
    for (int row = 0; row < m_qryConsulta.rowCount(); ++row)
        rows.push_back(CompanyRow::fromRecord(m_qryConsulta.record(row)));
    return rows;
}

void CompanyListPage::setSearchText(const QString& text)
{
    MaskEdit3->setText(text);
}

void CompanyListPage::BtnEmitirNFSeClick()
{
    if (!m_session.loggedIn || !m_session.edition().nfseIssue)
        return;
    runAction(m_dialogs, [this] {
        AccessLevel::require(m_session.nivelUsuario, AccessLevel::Action::AcoesEmLote);
        if (m_dialogs.confirmation(NFSeBatch::perguntaEmissao))
            ProcessarEmissaoLoteNFSe();
    });
}

void CompanyListPage::ProcessarEmissaoLoteNFSe()
{
    // The issue lets the message loop run between notes: the list and its buttons stay
    // disabled meanwhile, so no mark changes under the run and no second run starts.
    setEnabled(false);
    const auto enableAgain = qScopeGuard([this] { setEnabled(true); });
    NFSeBatch batch(m_conexao, m_dialogs, m_session.scope(), m_session.settings);
    batch.ProcessarEmissaoLoteNFSe(window(), m_qryConsulta, [this] { m_qryConsulta.refresh(m_conexao); });
}

void CompanyListPage::SpeedButton5Click()
{
    if (!m_session.loggedIn)
        return;
    Tform_relatorios chooser(m_conexao, m_dialogs, m_session.scope(), m_session.today, this);
    chooser.exec();
}

bool CompanyListPage::eventFilter(QObject* watched, QEvent* event)
{
    // Leaving the search edit searches; another window or a popup taking the focus
    // is not leaving it, and a click on "Pesquisar" searches by itself.
    if (watched == MaskEdit3 && event->type() == QEvent::FocusOut) {
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason &&
            QApplication::focusWidget() != Button5)
            Button5Click();
    }
    if (watched == DBGrid3 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            DBGrid3KeyDown(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
