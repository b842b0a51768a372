#include "CompanyListPage.h"

#include "CompanyBatchBar.h"
#include "CompanyFilterPane.h"
#include "CompanySearchBar.h"
#include "CompanyGrid.h"
#include "WidgetBuilders.h"
#include "core/BrFormat.h"
#include "rules/AccessLevel.h"
#include "rules/PendingCharges.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QSqlRecord>
#include <QTableView>
#include <QVBoxLayout>

CompanyListPage::CompanyListPage(DbConnection& conexao, DialogService& dialogs, const ConsoleSession& session,
                                 QWidget* parent)
    : QWidget(parent), m_conexao(conexao), m_dialogs(dialogs), m_session(session)
{
    setObjectName(QStringLiteral("TabListaEmpresas"));
    auto* layout = new QVBoxLayout(this);
    m_searchBar = new CompanySearchBar(m_session.edition(), this);
    layout->addWidget(m_searchBar);
    lblCobrancasPendentes = label(QString(), this, "lblCobrancasPendentes");
    lblCobrancasPendentes->setWordWrap(true);
    lblCobrancasPendentes->setVisible(false);
    layout->addWidget(lblCobrancasPendentes);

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
    m_batchBar = new CompanyBatchBar(m_conexao, m_dialogs, m_session, m_qryConsulta, *this);
    layout->addWidget(m_batchBar);
    connect(m_batchBar, &CompanyBatchBar::newCompanyRequested, this, &CompanyListPage::newCompanyRequested);
    connect(m_batchBar, &CompanyBatchBar::boletoNumberDrawn, this, &CompanyListPage::boletoNumberDrawn);
    connect(m_batchBar, &CompanyBatchBar::boletosAdded, this, &CompanyListPage::boletosAdded);
    // The sum describes the rows shown: every refresh of the list (a save, a deletion, a
    // mark, a readjustment, entering the tab) computes it again.
    connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, &CompanyListPage::showSum);
    // A run that skipped or blocked a company refreshes the list: the line follows it.
    connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, &CompanyListPage::showPendingCharges);

    // Reading the list again (after "Gravar", a run, a mark, a readjustment) keeps the
    // cursor on the company it was on, wherever that company now lies, instead of
    // leaving the list without a current row, which the record tab read as row 0.
    connect(&m_qryConsulta, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const int row = currentCompanyRow();
        m_keptCompany = row >= 0 ? m_qryConsulta.value(row, QStringLiteral("codigo")).toInt() : 0;
    });
    connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, [this] {
        if (m_keptCompany != 0)
            setCurrentCompanyRow(rowOfCompany(m_keptCompany));
        m_keptCompany = 0;
    });

    connect(SplitView1, &CompanyFilterPane::searchRequested, this, &CompanyListPage::Button5Click);
    connect(m_searchBar, &CompanySearchBar::searchRequested, this, &CompanyListPage::Button5Click);
    connect(m_searchBar, &CompanySearchBar::filtersToggled, this, &CompanyListPage::btnFiltrosClick);
    DBGrid3->installEventFilter(this);
}

CompanyListPage::~CompanyListPage()
{
    DBGrid3->removeEventFilter(this);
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
        QStringLiteral("vencimento"),
        [this] {
            return [today = m_session.today()](const QVariant& vencimento) {
                const QDate due = vencimento.toDate();
                return due.isValid() && due <= today;
            };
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
    // Whatever read the list again (a search, a mark, a run that cleared the marks),
    // the box shows what its next click will do.
    connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, [this] {
        if (const auto checked = CompanyList::headerBoxState(m_qryConsulta))
            CheckBoxSelecao->setChecked(*checked);
    });
}

void CompanyListPage::focusSearch()
{
    // Only while the list is shown: the window is activated again after every message
    // box, and a search edit focused behind another tab would search, and bring the list
    // forward, on the user's next click there.
    if (isVisible())
        (m_dateToCorrect ? m_dateToCorrect : m_searchBar->searchEdit())->setFocus();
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
    for (QLineEdit* edit : {SplitView1->edtInicio(), SplitView1->edtFim()})
        if (CompanyList::isImpossibleDate(edit->text()))
            return edit;
    return nullptr;
}

CompanyFilter CompanyListPage::readFilter() const
{
    CompanyFilter filter;
    m_searchBar->fill(filter);
    filter.mayFilterReseller =
        AccessLevel::allows(m_session.nivelUsuario, AccessLevel::Action::FiltroRepresentante);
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
    // The sum was made when the rows came in (showSum): once per refresh, however many
    // labels show it.
    setCurrentCompanyRow(0);
    return BrFormat::money(m_listedSum);
}

void CompanyListPage::showTotals()
{
    lbl_valormensal->setText(SumValues());
    showCount();
}

void CompanyListPage::showSum()
{
    m_listedSum = Money();
    runAction(m_dialogs, [this] {
        if (m_qryConsulta.record().indexOf(QStringLiteral("vlmensal")) >= 0)
            m_listedSum = CompanyList::sumMensal(m_qryConsulta);
        lbl_valormensal->setText(BrFormat::money(m_listedSum));
    });
}

void CompanyListPage::showPendingCharges()
{
    QString notice;
    runAction(m_dialogs, [&] { notice = PendingCharges::listNotice(m_conexao, m_session.scope()); });
    lblCobrancasPendentes->setText(notice);
    lblCobrancasPendentes->setVisible(!notice.isEmpty());
}

void CompanyListPage::refreshList()
{
    if (m_session.loggedIn)
        runAction(m_dialogs, [this] { m_qryConsulta.refresh(m_conexao); });
}

void CompanyListPage::showCount()
{
    m_searchBar->setCount(m_qryConsulta.rowCount());
}

int CompanyListPage::currentCompanyRow() const
{
    const int row = DBGrid3->currentIndex().row();
    return row < m_qryConsulta.rowCount() ? row : -1;
}

int CompanyListPage::rowOfCompany(int codigo) const
{
    return CompanyList::rowOfCompany(m_qryConsulta, codigo);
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
        m_searchBar->setSearchEnabled(false);
        const bool searched = runAction(m_dialogs, [this] {
            m_conexao.open();
            fnc_consulta();
            lbl_valormensal->setText(SumValues());
            showCount();
        });
        m_searchBar->setSearchEnabled(true);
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
        const QStringList cnpjs = CompanyList::cnpjsFrom(m_qryConsulta, currentCompanyRow());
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

void CompanyListPage::setSearchText(const QString& text)
{
    m_searchBar->setSearchText(text);
}

bool CompanyListPage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == DBGrid3 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            DBGrid3KeyDown(key);
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}
