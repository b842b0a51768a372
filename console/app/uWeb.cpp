#include "uWeb.h"

#include "rules/AccessLevel.h"
#include "core/BrFormat.h"
#include "settings/ConfigMysql.h"
#include "controller/Controller.h"
#include "rules/Holidays.h"
#include "settings/InstallationSettings.h"
#include "uCNPJRepresentante.h"
#include "unit_relatorios.h"

#include <QAction>
#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSqlQueryModel>
#include <QSqlRecord>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// A data source's rows with the given fields shown as money ("#,##0.00"); the edit
// role keeps the raw value. Follows whatever data set the source is given.
class MoneyFieldsView : public QIdentityProxyModel {
public:
    MoneyFieldsView(TDataSource& source, QStringList fields, QObject* parent)
        : QIdentityProxyModel(parent), m_fields(std::move(fields))
    {
        setSourceModel(source.dataSet());
        QObject::connect(&source, &TDataSource::dataSetChanged, this,
                         [this](QAbstractItemModel* dataSet) { setSourceModel(dataSet); });
    }

    QVariant data(const QModelIndex& index, int role) const override
    {
        const QVariant raw = QIdentityProxyModel::data(index, role == Qt::DisplayRole ? Qt::EditRole : role);
        if (role != Qt::DisplayRole || raw.isNull())
            return raw;
        const auto* rows = qobject_cast<const QSqlQueryModel*>(sourceModel());
        if (rows && m_fields.contains(rows->record().fieldName(index.column())))
            return BrFormat::decimalText(raw.toString(), 2, true);
        return QIdentityProxyModel::data(index, role);
    }

private:
    QStringList m_fields;
};

template <class W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

QLabel* label(const QString& text, QWidget* parent, const char* name = nullptr)
{
    auto* l = new QLabel(text, parent);
    if (name)
        l->setObjectName(QLatin1String(name));
    return l;
}

QPushButton* button(const QString& text, QWidget* parent, const char* name)
{
    return named(new QPushButton(text, parent), name);
}

// A radio group in a titled box; the ids are the item positions.
QButtonGroup* radioGroup(const QString& title, const QStringList& items, int checked, QWidget* parent,
                         const char* name, QLayout* into)
{
    auto* box = named(new QGroupBox(title, parent), name);
    auto* layout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(box);
    group->setObjectName(QLatin1String(name));
    for (int i = 0; i < items.size(); ++i) {
        auto* radio = new QRadioButton(items[i], box);
        radio->setObjectName(QStringLiteral("%1_%2").arg(QLatin1String(name)).arg(i));
        group->addButton(radio, i);
        layout->addWidget(radio);
        radio->setChecked(i == checked);
    }
    into->addWidget(box);
    return group;
}

QLineEdit* dateEdit(QWidget* parent, const char* name)
{
    auto* edit = named(new QLineEdit(parent), name);
    edit->setInputMask(QStringLiteral("99/99/9999;_"));
    return edit;
}

} // namespace

TForm1::TForm1(DialogService& dialogs, const QString& folder, QWidget* parent)
    : QMainWindow(parent), m_dialogs(dialogs), m_folder(folder)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Zantor Sistemas | Carvomel"));
    m_quit = [] { QCoreApplication::exit(0); };
    m_today = [] { return QDate::currentDate(); };
    m_loginRunner = [](TForm1& form) { return form.runLoginDialog(); };
    // The data layer opens documents (the EFI boleto's PDF) through this window's dialogs.
    DocumentOpener::setApplicationOpener(&m_dialogs);
    // The connection's design settings; Config_Mysql.ini fills in the rest.
    DbSettings design;
    design.database = QStringLiteral("zantorsi_carvomel");
    design.user = QStringLiteral("zantorsi_carvomel");
    m_conexao.setSettings(design);

    buildMenus();
    m_tabs = named(new QTabWidget(this), "PageControl1");
    setCentralWidget(m_tabs);
    m_tabLista = named(new QWidget, "TabListaEmpresas");
    m_tabDados = named(new QWidget, "TabDadosEmpresa");
    auto* config = named(new QWidget, "TabConfiguraBanco");
    auto* cancelados = named(new QWidget, "TabCancelados");
    auto* boletos = named(new QWidget, "TabBoletos");
    buildListaEmpresas(m_tabLista);
    buildDadosEmpresa(m_tabDados);
    buildConfiguraBanco(config);
    buildCancelados(cancelados);
    buildBoletos(boletos);
    m_tabs->addTab(m_tabLista, QStringLiteral("Lista de Empresas"));
    m_tabs->addTab(m_tabDados, QStringLiteral("Dados da Empresa"));
    m_tabs->addTab(config, QStringLiteral("Configura Banco"));
    m_tabs->addTab(cancelados, QStringLiteral("Cancelados"));
    m_tabs->addTab(boletos, QStringLiteral("Boletos"));
    connect(m_tabs, &QTabWidget::currentChanged, this, [this](int index) {
        // Entering the list tab rebuilds the list, without the sum.
        if (index == m_tabs->indexOf(m_tabLista) && m_loggedIn && !m_searching)
            runAction(m_dialogs, [this] { fnc_consulta(QStringLiteral("PADRAO")); });
    });

    FormCreate();
}

TForm1::~TForm1()
{
    if (DocumentOpener::applicationOpener() == &m_dialogs)
        DocumentOpener::setApplicationOpener(nullptr);
    // The controls go first, while the models and the connection their handlers and
    // filters use still exist (QWidget would tear them down after the members).
    MaskEdit3->removeEventFilter(this);
    DBGrid3->removeEventFilter(this);
    delete m_tabs;
}

void TForm1::buildMenus()
{
    auto* cadastros = menuBar()->addMenu(QStringLiteral("Cadastros"));
    cadastros->setObjectName(QStringLiteral("Cadastros1"));
    auto add = [this](QWidget* menu, const QString& text, const char* name) {
        auto* action = new QAction(text, this);
        action->setObjectName(QLatin1String(name));
        menu->addAction(action);
        connect(action, &QAction::triggered, this, [this, name] { openMenuWindow(QLatin1String(name)); });
        return action;
    };
    add(cadastros, QStringLiteral("Usuários"), "Usurios1");
    add(cadastros, QStringLiteral("Feriados"), "Feriados1");
    add(menuBar(), QStringLiteral("Reajuste"), "Reajuste1");
    add(menuBar(), QStringLiteral("NFS-e"), "NFSe1");
    auto* configuracoes = menuBar()->addMenu(QStringLiteral("Configurações"));
    configuracoes->setObjectName(QStringLiteral("Configuracoes1"));
    add(configuracoes, QStringLiteral("Certificado"), "Certificado1");
}

void TForm1::buildListaEmpresas(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);

    auto* top = named(new QWidget(page), "Panel1");
    auto* topLayout = new QHBoxLayout(top);
    topLayout->addWidget(label(QStringLiteral("Razão ou CNPJ do Cliente"), top));
    MaskEdit3 = named(new QLineEdit(top), "MaskEdit3");
    MaskEdit3->setMinimumWidth(260);
    topLayout->addWidget(MaskEdit3);
    Button5 = button(QStringLiteral("Pesquisar"), top, "Button5");
    topLayout->addWidget(Button5);
    auto* filtros = button(QStringLiteral("Filtros"), top, "btnFiltros");
    topLayout->addWidget(filtros);
    topLayout->addWidget(label(QStringLiteral("CNPJ do Representante"), top, "Label18"));
    edtCNPJRepresentante = named(new QLineEdit(top), "edtCNPJRepresentante");
    edtCNPJRepresentante->setInputMask(QStringLiteral("99.999.999/9999-99;_"));
    edtCNPJRepresentante->setMinimumWidth(150);
    topLayout->addWidget(edtCNPJRepresentante);
    topLayout->addWidget(label(QStringLiteral("UF"), top));
    CbxEstados = named(new QComboBox(top), "CbxEstados");
    CbxEstados->addItems(CompanyList::estados());
    topLayout->addWidget(CbxEstados);
    topLayout->addStretch(1);
    topLayout->addWidget(label(QStringLiteral("Total Clientes:"), top, "Label22"));
    lblTotClientes = label(QStringLiteral("0"), top, "lblTotClientes");
    topLayout->addWidget(lblTotClientes);
    layout->addWidget(top);

    auto* middle = new QHBoxLayout;
    SplitView1 = named(new QWidget(page), "SplitView1");
    SplitView1->setFixedWidth(200);
    SplitView1->setVisible(false);
    auto* pane = new QVBoxLayout(SplitView1);
    rgpFiltroData = radioGroup(QStringLiteral("Filtro por Data"), {QStringLiteral("Data cadastro"),
                               QStringLiteral("Data Vencimento")}, 1, SplitView1, "rgpFiltroData", pane);
    pane->addWidget(label(QStringLiteral("Data Inicio"), SplitView1));
    edt_inicio = dateEdit(SplitView1, "edt_inicio");
    pane->addWidget(edt_inicio);
    pane->addWidget(label(QStringLiteral("Data Final"), SplitView1));
    edt_fim = dateEdit(SplitView1, "edt_fim");
    pane->addWidget(edt_fim);
    rdgBoletosFiltro = radioGroup(QStringLiteral("Boletos"), {QStringLiteral("Todos"), QStringLiteral("Abertos"),
                                  QStringLiteral("Sem boletos")}, 0, SplitView1, "rdgBoletosFiltro", pane);
    rgpFiltroPlanos = radioGroup(QStringLiteral("Planos"), {QStringLiteral("Mensal"), QStringLiteral("Semestral"),
                                 QStringLiteral("Anual"), QStringLiteral("Todos")}, 3, SplitView1,
                                 "rgpFiltroPlanos", pane);
    pane->addStretch(1);
    middle->addWidget(SplitView1);

    auto* gridColumn = new QVBoxLayout;
    gridColumn->addWidget(label(QStringLiteral("Clique em delete para excluir parceiro"), page));
    DBGrid3 = named(new QTableView(page), "DBGrid3");
    DBGrid3->setEditTriggers(QAbstractItemView::NoEditTriggers);
    DBGrid3->setSelectionBehavior(QAbstractItemView::SelectRows);
    DBGrid3->setSelectionMode(QAbstractItemView::SingleSelection);
    DBGrid3->verticalHeader()->setVisible(false);
    gridColumn->addWidget(DBGrid3, 1);
    auto* totals = new QHBoxLayout;
    totals->addStretch(1);
    totals->addWidget(label(QStringLiteral("Total:"), page, "Label24"));
    lbl_valormensal = label(QStringLiteral("0,00"), page, "lbl_valormensal");
    totals->addWidget(lbl_valormensal);
    gridColumn->addLayout(totals);
    middle->addLayout(gridColumn, 1);
    layout->addLayout(middle, 1);

    auto* bottom = new QHBoxLayout;
    auto* relatorios = button(QStringLiteral("Relarórios"), page, "SpeedButton5");
    bottom->addWidget(relatorios);
    connect(relatorios, &QPushButton::clicked, this, &TForm1::SpeedButton5Click);
    auto* gerar = button(QStringLiteral("Gerar Boletos"), page, "btnMultiBoletoEFI");
    bottom->addWidget(gerar);
    auto* nfse = button(QStringLiteral("Emitir NFSe"), page, "BtnEmitirNFSe");
    bottom->addWidget(nfse);
    bottom->addWidget(button(QStringLiteral("Nova Empresa"), page, "SpeedButton6"));
    bottom->addStretch(1);
    layout->addLayout(bottom);

    m_qryConsulta.setColumns({{QStringLiteral("selecao"), QStringLiteral("[]")},
                              {QStringLiteral("cnpj"), QStringLiteral("CNPJ/CPF")},
                              {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                              {QStringLiteral("razao"), QStringLiteral("Razão")},
                              {QStringLiteral("vencimento"), QStringLiteral("vencimento")},
                              {QStringLiteral("data"), QStringLiteral("Dt.Cadastro")},
                              {QStringLiteral("cidade"), QStringLiteral("Cidade")},
                              {QStringLiteral("uf"), QStringLiteral("UF")},
                              {QStringLiteral("vlmensal"), QStringLiteral("Valor R$")},
                              {QStringLiteral("boletosabertos"), QStringLiteral("Bol.")}});
    m_qryConsulta.setFormat(QStringLiteral("vlmensal"), GridModel::Format::Plain2);
    m_qryConsulta.setFormat(QStringLiteral("vencimento"), GridModel::Format::Date);
    m_qryConsulta.setFormat(QStringLiteral("data"), GridModel::Format::Date);
    m_qryConsulta.setCheckField(QStringLiteral("selecao"));
    // Companies whose fee is due today or earlier are drawn in blue.
    m_qryConsulta.setRowColor(
        [this](const QSqlRecord& row) {
            const QDate due = row.value(QStringLiteral("vencimento")).toDate();
            return due.isValid() && due <= m_today();
        },
        QColor(Qt::blue));
    bindGrid(DBGrid3, &m_qryConsulta);

    CheckBoxSelecao = named(new QCheckBox(DBGrid3->horizontalHeader()), "CheckBoxSelecao");
    connect(DBGrid3->horizontalHeader(), &QHeaderView::sectionResized, this, &TForm1::placeHeaderCheckBox);
    connect(DBGrid3->horizontalHeader(), &QHeaderView::geometriesChanged, this, &TForm1::placeHeaderCheckBox);
    connect(&m_qryConsulta, &QAbstractItemModel::modelReset, this, [this] {
        lblTotClientes->setText(QString::number(m_qryConsulta.rowCount()));
        placeHeaderCheckBox();
    });

    connect(Button5, &QPushButton::clicked, this, &TForm1::Button5Click);
    connect(filtros, &QPushButton::clicked, this, &TForm1::btnFiltrosClick);
    connect(gerar, &QPushButton::clicked, this, &TForm1::btnMultiBoletoEFIClick);
    connect(nfse, &QPushButton::clicked, this, &TForm1::BtnEmitirNFSeClick);
    connect(DBGrid3, &QTableView::clicked, this, &TForm1::DBGrid3CellClick);
    connect(DBGrid3, &QTableView::doubleClicked, this, [this] {
        // Opening the current company in the record tab belongs to the company record.
        if (m_loggedIn)
            m_tabs->setCurrentWidget(m_tabDados);
    });
    connect(CheckBoxSelecao, &QCheckBox::clicked, this, &TForm1::CheckBoxSelecaoClick);
    connect(edt_fim, &QLineEdit::returnPressed, this, &TForm1::Button5Click);
    connect(rgpFiltroData, &QButtonGroup::idClicked, this, &TForm1::Button5Click);
    connect(MaskEdit3, &QLineEdit::textEdited, this, [this](const QString& text) {
        const QString upper = text.toUpper();
        if (upper != text) {
            const int cursor = MaskEdit3->cursorPosition();
            MaskEdit3->setText(upper);
            MaskEdit3->setCursorPosition(cursor);
        }
    });
    MaskEdit3->installEventFilter(this);
    DBGrid3->installEventFilter(this);
}

void TForm1::buildDadosEmpresa(QWidget* page)
{
    // The company record's own controls and actions come with the record; the shell
    // holds those the access level and the boleto counter touch.
    auto* layout = new QGridLayout(page);
    layout->addWidget(label(QStringLiteral("Vencimento"), page), 0, 0);
    layout->addWidget(dateEdit(page, "EdtVencimento"), 0, 1);
    auto* gravar = button(QStringLiteral("Gravar"), page, "Button2");
    auto* sair = button(QStringLiteral("Sair"), page, "Button3");
    auto* gerar = button(QStringLiteral("Gerar Boleto"), page, "Button10");
    layout->addWidget(gravar, 1, 0);
    layout->addWidget(sair, 1, 1);
    layout->addWidget(gerar, 1, 2);
    auto* panel = named(new QWidget(page), "PnlQtdBoletos");
    panel->setVisible(false);
    layout->addWidget(panel, 2, 0, 1, 3);
    edtNrBoleto = named(new QLineEdit(page), "edtNrBoleto");
    edtNrBoleto->setVisible(false);
    layout->addWidget(edtNrBoleto, 3, 0);
    layout->setRowStretch(4, 1);
    layout->setColumnStretch(3, 1);
    connect(sair, &QPushButton::clicked, this, [this] { m_tabs->setCurrentWidget(m_tabLista); });
    connect(gerar, &QPushButton::clicked, this, &TForm1::Button10Click);
}

void TForm1::buildConfiguraBanco(QWidget* page)
{
    auto* form = new QFormLayout(page);
    lblServidor = named(new QLineEdit(page), "lblServidor");
    lblDatabase = named(new QLineEdit(page), "lblDatabase");
    lblUsuario = named(new QLineEdit(page), "lblUsuario");
    lblSenha = named(new QLineEdit(page), "lblSenha");
    lblSenha->setEchoMode(QLineEdit::Password);
    form->addRow(QStringLiteral("Servidor"), lblServidor);
    form->addRow(QStringLiteral("Database"), lblDatabase);
    form->addRow(QStringLiteral("Usuario"), lblUsuario);
    form->addRow(QStringLiteral("Senha"), lblSenha);
    auto* gravar = button(QStringLiteral("Gravar"), page, "Button6");
    form->addRow(gravar);
    connect(gravar, &QPushButton::clicked, this, &TForm1::Button6Click);
}

void TForm1::buildCancelados(QWidget* page)
{
    auto* layout = new QVBoxLayout(page);
    dbg_clientes_cancelados = named(new QTableView(page), "dbg_clientes_cancelados");
    dbg_clientes_cancelados->setEditTriggers(QAbstractItemView::NoEditTriggers);
    dbg_clientes_cancelados->setSelectionBehavior(QAbstractItemView::SelectRows);
    layout->addWidget(dbg_clientes_cancelados);
    m_qryInativos.setColumns({{QStringLiteral("codigo"), QStringLiteral("Cod.")},
                              {QStringLiteral("cnpj"), QStringLiteral("CNPJ")},
                              {QStringLiteral("razao"), QStringLiteral("Razao")},
                              {QStringLiteral("fantasia"), QStringLiteral("Fantasia")},
                              {QStringLiteral("ativo"), QStringLiteral("Ativo")}});
    bindGrid(dbg_clientes_cancelados, &m_qryInativos);
    connect(dbg_clientes_cancelados, &QTableView::doubleClicked, this, [this] {
        // Opening the cancelled company in the record tab belongs to the company record.
        if (m_loggedIn)
            m_tabs->setCurrentWidget(m_tabDados);
    });
}

void TForm1::buildBoletos(QWidget* page)
{
    // The boleto search and its grid are filled by the open-boleto actions.
    auto* layout = new QVBoxLayout(page);
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Pesquisar:"), page));
    row->addWidget(named(new QLineEdit(page), "edtPesquisaBoleto"), 1);
    row->addWidget(button(QStringLiteral("Visualizar"), page, "btnVisualizarBoleto"));
    layout->addLayout(row);
    auto* grid = named(new QTableView(page), "DbgBoletos");
    grid->setModel(new MoneyFieldsView(m_dsBoletos, {QStringLiteral("valordocumento")}, grid));
    layout->addWidget(grid, 1);
}

void TForm1::placeHeaderCheckBox()
{
    QHeaderView* header = DBGrid3->horizontalHeader();
    const int column = m_qryConsulta.record().indexOf(QStringLiteral("selecao"));
    if (column < 0 || DBGrid3->isColumnHidden(column)) {
        CheckBoxSelecao->setVisible(m_qryConsulta.columnCount() == 0);
        return;
    }
    const QSize size = CheckBoxSelecao->sizeHint();
    const int x = header->sectionViewportPosition(column) + (header->sectionSize(column) - size.width()) / 2;
    CheckBoxSelecao->setGeometry(x, (header->height() - size.height()) / 2, size.width(), size.height());
    CheckBoxSelecao->setVisible(true);
}

void TForm1::setMenuWindow(const QString& actionName, std::function<QDialog*()> factory)
{
    m_menuFactories.insert(actionName, std::move(factory));
}

void TForm1::SpeedButton5Click()
{
    if (!m_loggedIn)
        return;
    Tform_relatorios chooser(m_conexao, m_dialogs, scope(), m_today, this);
    chooser.exec();
}

void TForm1::openMenuWindow(const QString& actionName)
{
    if (!m_loggedIn)
        return;
    runAction(m_dialogs, [&] {
        static const QHash<QString, AccessLevel::Action> restricted = {
            {QStringLiteral("Usurios1"), AccessLevel::Action::Usuarios},
            {QStringLiteral("Feriados1"), AccessLevel::Action::Feriados},
            {QStringLiteral("Reajuste1"), AccessLevel::Action::Reajuste}};
        if (restricted.contains(actionName))
            AccessLevel::require(m_nivelUsuario, restricted.value(actionName));
        QDialog* window = m_menuWindows.value(actionName);
        if (!window) {
            const auto factory = m_menuFactories.value(actionName);
            if (!factory)
                return;  // the window of this item is not part of this build yet
            window = factory();
            m_menuWindows.insert(actionName, window);
        }
        window->exec();
    });
}

std::optional<LoginResult> TForm1::runLoginDialog()
{
    TfrmCNPJRepresentante dialog(m_conexao, m_dialogs, this);
    if (dialog.exec() == QDialog::Accepted && dialog.result())
        return dialog.result();
    return std::nullopt;
}

void TForm1::FormCreate()
{
    // The facade's objects open their connections with their first statement, so
    // binding the open-boleto list reaches no database yet.
    runAction(m_dialogs, [this] {
        m_controller = TController::New();
        const MensalidadeSistemaPtr boletos = m_controller->MensalidadeSistema();
        boletos->DataSet(m_dsBoletos);
        boletos->setPrintHandler([this](const std::function<void(QPagedPaintDevice&)>& paint) {
            m_dialogs.printPreview(QStringLiteral("Boletos"), QPageLayout::Portrait, paint);
        });
    });
    m_arquivo = ConfigMysqlFile::pathIn(m_folder);
    if (!ConfigMysqlFile::exists(m_arquivo))
        return;  // not configured: nothing touches the database
    m_configured = true;
    // Opened only once the console is configured: before that nothing touches a database.
    runAction(m_dialogs, [this] { m_controller->MensalidadeSistema()->GetBoletoAberto(); });
    runAction(m_dialogs, [this] {
        const ConfigMysql config = ConfigMysqlFile::read(m_arquivo);
        lblServidor->setText(config.servidor);
        lblDatabase->setText(config.database);
        lblSenha->setText(config.senha);
        lblUsuario->setText(config.usuario);
        DbSettings settings = m_conexao.settings();
        settings.port = config.porta;
        m_conexao.setSettings(settings);
        configurabd();
        m_masterCnpj = InstallationSettings::loadFile(QDir(m_folder).filePath(QStringLiteral("Carvomel.ini")))
                           .masterRepresentativeCnpj();
        edtNrBoleto->setText(CompanyList::boletoCounter(m_conexao));
        UpdateAtivos();
    });
}

void TForm1::showEvent(QShowEvent* event)
{
    QMainWindow::showEvent(event);
    if (!m_formShowDone) {
        m_formShowDone = true;
        // Run once the message loop runs, so that ending the program from the login works.
        QTimer::singleShot(0, this, &TForm1::FormShow);
    }
}

void TForm1::FormShow()
{
    if (!m_configured)
        return;
    m_conexao.setLocalFailover(true);
    const std::optional<LoginResult> login = m_loginRunner(*this);
    if (!login) {
        m_quit();
        return;
    }
    m_sCNPJRepresentante = login->cnpjRepresentante;
    m_nivelUsuario = login->nivelUsuario;
    m_loggedIn = true;
    runAction(m_dialogs, [this] {
        // The open boletos of the logged-in reseller's companies only.
        m_controller->MensalidadeSistema()->Scope(ResellerScope{m_sCNPJRepresentante, m_masterCnpj});
        m_conexao.close();
        m_conexao.open();
        AtualizarFeriadosBrasilAPI();
        fnc_consulta(QStringLiteral("PADRAO"));
        fnc_consulta(QStringLiteral("CANCELADOS"));
        lbl_valormensal->setText(SumValues());
        lblTotClientes->setText(QString::number(m_qryConsulta.rowCount()));
    });
    CarregarNivel(m_nivelUsuario);
}

void TForm1::FormClose()
{
    if (!m_configured)
        return;
    // Clears every company's mark, also those set from other consoles.
    runAction(m_dialogs, [this] { CompanyList::clearAllMarks(m_conexao); });
}

void TForm1::FormActivate()
{
    MaskEdit3->setFocus();
}

void TForm1::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm1::closeEvent(QCloseEvent* event)
{
    FormClose();
    QMainWindow::closeEvent(event);
}

void TForm1::CarregarNivel(const QString& nivelUser)
{
    if (!AccessLevel::restricts(nivelUser))
        return;
    for (const auto& restriction : AccessLevel::supervisorRestrictions()) {
        const QString name = QLatin1String(restriction.objectName);
        if (auto* action = findChild<QAction*>(name)) {
            action->setEnabled(false);
        } else if (auto* widget = findChild<QWidget*>(name)) {
            if (restriction.effect == AccessLevel::Restriction::Effect::Hide)
                widget->setVisible(false);
            else
                widget->setEnabled(false);
        }
    }
}

void TForm1::configurabd()
{
    DbSettings settings = m_conexao.settings();
    settings.database = lblDatabase->text();
    settings.host = lblServidor->text();
    settings.user = lblUsuario->text();
    settings.password = lblSenha->text();
    m_conexao.setSettings(settings);
}

void TForm1::UpdateAtivos()
{
    CompanyList::updateAtivos(m_conexao);
}

void TForm1::AtualizarFeriadosBrasilAPI()
{
    const InstallationSettings settings =
        InstallationSettings::loadFile(QDir(m_folder).filePath(QStringLiteral("Carvomel.ini")));
    const HolidayDownloadResult result = HolidayDownload(settings.brasilApiUrl(), settings.http()).run(m_conexao);
    // The login goes on whatever the holiday service did; the cause stays in the log.
    if (!result.failure.isEmpty())
        qInfo("Feriados de %d não atualizados: %s", result.year, qUtf8Printable(result.failure));
}

CompanyFilter TForm1::readFilter() const
{
    CompanyFilter filter;
    filter.search = MaskEdit3->text();
    filter.resellerFilter = Login::onlyNumbers(edtCNPJRepresentante->text());
    filter.mayFilterReseller = AccessLevel::allows(m_nivelUsuario, AccessLevel::Action::FiltroRepresentante);
    filter.estado = CbxEstados->currentText();
    filter.dateKind = static_cast<CompanyFilter::DateKind>(rgpFiltroData->checkedId());
    filter.inicio = edt_inicio->text();
    filter.fim = edt_fim->text();
    filter.boletos = static_cast<CompanyFilter::Boletos>(rdgBoletosFiltro->checkedId());
    filter.plano = static_cast<CompanyFilter::Plano>(rgpFiltroPlanos->checkedId());
    return filter;
}

void TForm1::fnc_consulta(const QString& kind)
{
    if (kind == QStringLiteral("PADRAO")) {
        const Statement s = CompanyList::listStatement(readFilter(), scope());
        m_qryConsulta.open(m_conexao, s.sql, s.params);
    } else {
        const Statement s = CompanyList::cancelledStatement(scope());
        m_qryInativos.open(m_conexao, s.sql, s.params);
    }
}

QString TForm1::SumValues()
{
    DBGrid3->setUpdatesEnabled(false);
    const Money sum = CompanyList::sumMensal(m_qryConsulta);
    DBGrid3->setUpdatesEnabled(true);
    setCurrentCompanyRow(0);
    return BrFormat::money(sum);
}

int TForm1::currentCompanyRow() const
{
    const int row = DBGrid3->currentIndex().row();
    return row < m_qryConsulta.rowCount() ? row : -1;
}

void TForm1::setCurrentCompanyRow(int row)
{
    if (row >= 0 && row < m_qryConsulta.rowCount())
        DBGrid3->setCurrentIndex(m_qryConsulta.index(row, m_qryConsulta.record().indexOf(QStringLiteral("cnpj"))));
}

void TForm1::Button5Click()
{
    if (m_searching)
        return;
    m_searching = true;
    if (m_tabs->currentWidget() != m_tabLista)
        m_tabs->setCurrentWidget(m_tabLista);
    DBGrid3->setFocus();
    if (m_loggedIn) {
        m_conexao.setLocalFailover(true);
        Button5->setEnabled(false);
        runAction(m_dialogs, [this] {
            m_conexao.open();
            fnc_consulta(QStringLiteral("PADRAO"));
            lbl_valormensal->setText(SumValues());
        });
        Button5->setEnabled(true);
    }
    m_searching = false;
}

void TForm1::Button6Click()
{
    runAction(m_dialogs, [this] {
        ConfigMysql config;
        config.servidor = lblServidor->text();
        config.database = lblDatabase->text();
        config.senha = lblSenha->text();
        config.usuario = lblUsuario->text();
        // A port written by the set-up run survives "Gravar".
        if (ConfigMysqlFile::exists(m_arquivo))
            config.porta = ConfigMysqlFile::read(m_arquivo).porta;
        ConfigMysqlFile::write(m_arquivo, config);
        configurabd();
        m_configured = true;
        m_dialogs.information(QStringLiteral("Concluido!"));
    });
}

void TForm1::DBGrid3CellClick(const QModelIndex& index)
{
    if (!m_loggedIn || !index.isValid())
        return;
    if (m_qryConsulta.record().fieldName(index.column()) != QStringLiteral("selecao"))
        return;
    runAction(m_dialogs, [&] {
        const int row = index.row();
        CompanyList::toggleMark(m_conexao, scope(), m_qryConsulta.value(row, QStringLiteral("codigo")).toInt(),
                                m_qryConsulta.value(row, QStringLiteral("selecao")).toString());
        m_qryConsulta.refresh(m_conexao);
        if (row < m_qryConsulta.rowCount())
            DBGrid3->setCurrentIndex(m_qryConsulta.index(row, index.column()));
    });
}

void TForm1::CheckBoxSelecaoClick()
{
    if (!m_loggedIn)
        return;
    runAction(m_dialogs, [this] {
        const int from = std::max(0, currentCompanyRow());
        QStringList cnpjs;
        for (int row = from; row < m_qryConsulta.rowCount(); ++row)
            cnpjs << m_qryConsulta.value(row, QStringLiteral("cnpj")).toString();
        DBGrid3->setUpdatesEnabled(false);
        CompanyList::setMarks(m_conexao, scope(), cnpjs, CheckBoxSelecao->isChecked());
        DBGrid3->setUpdatesEnabled(true);
        m_qryConsulta.refresh(m_conexao);
        setCurrentCompanyRow(0);
    });
}

void TForm1::DBGrid3KeyDown(int key)
{
    if (key != Qt::Key_Delete || !m_loggedIn)
        return;
    const int row = currentCompanyRow();
    if (row < 0)
        return;
    if (!m_dialogs.confirmation(QStringLiteral("Tem Certeza de que deseja excluir cliente"),
                                QStringLiteral("Confirmação")))
        return;
    runAction(m_dialogs, [&] {
        CompanyList::deleteCompany(m_conexao, scope(), m_qryConsulta.value(row, QStringLiteral("codigo")).toInt());
        m_qryConsulta.refresh(m_conexao);
    });
}

void TForm1::btnFiltrosClick()
{
    SplitView1->setVisible(!SplitView1->isVisible());
}

void TForm1::btnMultiBoletoEFIClick()
{
    if (!m_loggedIn)
        return;
    // The EFI run over the marked companies comes with the boleto runs.
    runAction(m_dialogs, [this] { AccessLevel::require(m_nivelUsuario, AccessLevel::Action::AcoesEmLote); });
}

void TForm1::BtnEmitirNFSeClick()
{
    if (!m_loggedIn)
        return;
    // The NFS-e batch comes with the NFS-e service.
    runAction(m_dialogs, [this] { AccessLevel::require(m_nivelUsuario, AccessLevel::Action::AcoesEmLote); });
}

void TForm1::Button10Click()
{
    if (!m_loggedIn)
        return;
    // The quantity panel and the runs come with the boleto runs.
    runAction(m_dialogs, [this] { AccessLevel::require(m_nivelUsuario, AccessLevel::Action::GerarBoleto); });
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == MaskEdit3 && event->type() == QEvent::FocusOut)
        Button5Click();
    if (watched == DBGrid3 && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Delete) {
            DBGrid3KeyDown(key);
            return true;
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
