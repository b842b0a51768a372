/*
 * Builds the frameless modal login dialog in which a reseller's CNPJ is typed, a user is picked
 * and a password entered. Leaving the CNPJ edit reloads the user combo from Login::usuarios;
 * Entrar hands the chosen user, password and CNPJ to Login::check, keeps its result and accepts,
 * while a refused login shows a message and focuses the field the LoginError names. One event
 * filter on the edits and buttons drives both the reload on focus loss and Enter walking the focus
 * down the form. The edition flags decide whether the title, side picture, top close box and info
 * button exist.
 */
#include "uCNPJRepresentante.h"

#include "WidgetBuilders.h"

#include <QComboBox>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Shown in the info label and as the info button's tooltip; the info button's message box shows
// its own copy with line breaks.
const QString infoText = QStringLiteral(
    "O arquivo Config_Mysql precisa estar preenchido com as informações do servidor e na mesma pasta desse "
    "executável");

// Enter moves the focus from the edits to "Entrar" and presses only the button that has
// the focus; no button is the dialog's default.
QPushButton* plainButton(QWidget* parent, const char* name, const QString& text)
{
    QPushButton* b = button(text, parent, name);
    b->setAutoDefault(false);
    return b;
}

// The close box sits on the buttons' purple: the platform's own icon is dark grey
// there, so it is drawn in the buttons' white.
QIcon whiteCross()
{
    // A 16x16 transparent pixmap with two 2-pixel round-capped diagonals from 4 to 12 forms the
    // cross.
    QPixmap cross(16, 16);
    cross.fill(Qt::transparent);
    QPainter painter(&cross);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(4, 4), QPointF(12, 12));
    painter.drawLine(QPointF(12, 4), QPointF(4, 12));
    return QIcon(cross);
}

} // namespace

TfrmCNPJRepresentante::TfrmCNPJRepresentante(DbConnection& conexao, DialogService& dialogs,
                                             const ConsoleEdition& edition, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint), m_conexao(conexao), m_dialogs(dialogs)
{
    setObjectName(QStringLiteral("frmCNPJRepresentante"));
    setWindowTitle(QStringLiteral("Carvomel"));
    setModal(true);

    // In the input mask each 9 requires a digit and _ marks empty positions, so text() holds the
    // dots, slash and dash as well.
    m_cnpj = maskedEdit(this, "edtCNPJRepre", QStringLiteral("99.999.999/9999-99;_"));
    m_cnpj->setToolTip(QStringLiteral("Digite o CNPJ"));
    m_usuario = new QComboBox(this);
    m_usuario->setObjectName(QStringLiteral("LcbxUsuario"));
    m_senha = new QLineEdit(this);
    m_senha->setObjectName(QStringLiteral("EdtSenha"));
    m_senha->setEchoMode(QLineEdit::Password);

    m_entrar = plainButton(this, "btnEntrar", QStringLiteral("Entrar"));
    auto* fechar = plainButton(this, "btnFechar", QStringLiteral("Fechar"));
    auto* infoLabel = new QLabel(infoText, this);
    infoLabel->setObjectName(QStringLiteral("lblInfo"));
    infoLabel->setWordWrap(true);

    // The grid has three columns: column 2 holds only the top close box, and every other row spans
    // all three.
    auto* form = new QGridLayout;
    if (edition.loginTitleAndPicture) {
        auto* title = new QLabel(QStringLiteral("Sistema Carvomel"), this);
        title->setObjectName(QStringLiteral("lblTitulo"));
        QFont font = title->font();
        font.setPointSize(font.pointSize() + 6);
        font.setBold(true);
        title->setFont(font);
        // The title takes columns 0 and 1 of row 0, leaving column 2 free for the close box beside
        // it.
        form->addWidget(title, 0, 0, 1, 2);
    }
    if (edition.loginInfoButton) {
        auto* fecharTopo = plainButton(this, "btnFechar2", QString());
        fecharTopo->setIcon(whiteCross());
        fecharTopo->setToolTip(QStringLiteral("Fechar"));
        form->addWidget(fecharTopo, 0, 2, Qt::AlignRight | Qt::AlignTop);
        connect(fecharTopo, &QPushButton::clicked, this, &TfrmCNPJRepresentante::btnFecharClick);
    }
    form->addWidget(new QLabel(QStringLiteral("Digite CNPJ do Representante"), this), 1, 0, 1, 3);
    form->addWidget(m_cnpj, 2, 0, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("Usuário"), this), 3, 0, 1, 3);
    form->addWidget(m_usuario, 4, 0, 1, 3);
    form->addWidget(new QLabel(QStringLiteral("Senha"), this), 5, 0, 1, 3);
    form->addWidget(m_senha, 6, 0, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_entrar);
    buttons->addWidget(fechar);
    form->addLayout(buttons, 7, 0, 1, 3);
    auto* infoRow = new QHBoxLayout;
    if (edition.loginInfoButton) {
        auto* info = plainButton(this, "btnInfo", QString());
        info->setIcon(style()->standardIcon(QStyle::SP_MessageBoxInformation));
        info->setToolTip(infoText);
        infoRow->addWidget(info);
        connect(info, &QPushButton::clicked, this, &TfrmCNPJRepresentante::btnInfoClick);
    }
    infoRow->addWidget(infoLabel, 1);
    form->addLayout(infoRow, 8, 0, 1, 3);

    // The optional purple picture sits to the left of the form, which takes all the spare width.
    auto* layout = new QHBoxLayout(this);
    if (edition.loginTitleAndPicture) {
        auto* picture = new QLabel(this);
        picture->setObjectName(QStringLiteral("imgLogin"));
        picture->setMinimumSize(180, 260);
        picture->setStyleSheet(QStringLiteral("background-color: #5b3f7a;"));
        layout->addWidget(picture);
    } else {
        // Without the picture the dialog keeps a width the information text fits in.
        setMinimumWidth(380);
    }
    layout->addLayout(form, 1);

    connect(m_entrar, &QPushButton::clicked, this, &TfrmCNPJRepresentante::btnEntrarClick);
    connect(fechar, &QPushButton::clicked, this, &TfrmCNPJRepresentante::btnFecharClick);
    // The edits are watched for focus loss and Enter, and every button created above for Enter,
    // which the filter turns into a click.
    for (QWidget* w : {static_cast<QWidget*>(m_cnpj), static_cast<QWidget*>(m_usuario), static_cast<QWidget*>(m_senha)})
        w->installEventFilter(this);
    for (QPushButton* b : findChildren<QPushButton*>())
        b->installEventFilter(this);
}

void TfrmCNPJRepresentante::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // m_shown makes the centring and the user loading happen only on the first show, not again
    // when a hidden dialog is shown once more.
    if (!m_shown) {
        m_shown = true;
        if (const QScreen* screen = this->screen())
            move(screen->availableGeometry().center() - rect().center());
        FormShow();
    }
}

void TfrmCNPJRepresentante::FormShow()
{
    // With a closed connection only the message appears; no users are loaded and the dialog stays
    // open.
    if (!m_conexao.isOpen()) {
        m_dialogs.message(QStringLiteral("Verifique os Dados de Conexão"));
        return;
    }
    // The parameter is still empty: the user list starts empty.
    runAction(m_dialogs, [this] {
        // runAction reports any failure of the lookup through m_dialogs instead of letting it
        // escape the show event.
        m_users = Login::usuarios(m_conexao, QString());
        m_usuario->clear();
    });
    // Focus starts on the CNPJ, so leaving it is what first fills the user list.
    m_cnpj->setFocus();
}

void TfrmCNPJRepresentante::edtCNPJRepreExit()
{
    const QString cnpj = Login::onlyNumbers(m_cnpj->text());
    runAction(m_dialogs, [&] {
        // Both lists are emptied before the lookup, so a failing lookup leaves no users rather
        // than those of the previous CNPJ.
        m_users.clear();
        m_usuario->clear();
        m_users = Login::usuarios(m_conexao, cnpj);
        for (const auto& user : m_users)
            m_usuario->addItem(user.usuario, user.codigo);
        // A reloaded list has no chosen user until one is picked again.
        m_usuario->setCurrentIndex(-1);
    });
}

void TfrmCNPJRepresentante::btnEntrarClick()
{
    std::optional<UsuarioLogin> chosen;
    // No choice (index -1 after a reload) or an index past m_users leaves chosen empty, and
    // Login::check decides what that means.
    const int index = m_usuario->currentIndex();
    if (index >= 0 && index < int(m_users.size()))
        chosen = m_users[size_t(index)];
    // A refused login is told in a plain message box, with the focus on its cause.
    FailureDisplay refused{FailureDisplay::Box::Message, {}, [this](const Error& error) {
                               const auto* e = dynamic_cast<const LoginError*>(&error);
                               if (!e)
                                   return;
                               switch (e->focus()) {
                               case LoginError::Focus::Usuario: m_usuario->setFocus(); break;
                               case LoginError::Focus::Senha: m_senha->setFocus(); break;
                               case LoginError::Focus::Cnpj: m_cnpj->setFocus(); break;
                               }
                           }};
    runAction(m_dialogs, [&] {
        // accept() is reached only when check returns, so m_result is set and the dialog accepted
        // only for a successful login.
        m_result = Login::check(chosen, m_senha->text(), m_cnpj->text());
        accept();
    }, refused);
}

void TfrmCNPJRepresentante::btnFecharClick()
{
    // Callers can tell a Fechar close from other rejects, and m_result is cleared so no earlier
    // login survives.
    m_closedByFechar = true;
    m_result.reset();
    reject();
}

void TfrmCNPJRepresentante::btnInfoClick()
{
    m_dialogs.message(QStringLiteral("O arquivo Config_Mysql precisa estar preenchido\n com as informações do "
                                     "servidor e na mesma \npasta desse executável"));
}

bool TfrmCNPJRepresentante::eventFilter(QObject* watched, QEvent* event)
{
    // Any focus loss of the CNPJ edit reloads the users, mouse clicks included; the event is not
    // consumed and goes on below.
    if (watched == m_cnpj && event->type() == QEvent::FocusOut)
        edtCNPJRepreExit();
    if (event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Enter walks CNPJ to user to password to Entrar, and on a button presses it, so the
        // password is never submitted straight from its edit.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            if (watched == m_cnpj)
                m_usuario->setFocus();
            else if (watched == m_usuario)
                m_senha->setFocus();
            else if (watched == m_senha)
                m_entrar->setFocus();
            else if (auto* focused = qobject_cast<QPushButton*>(watched))
                focused->click();  // "Entrar" with the focus logs in; "Fechar" closes
            // The key is consumed, so QDialog never sees this Enter.
            return true;
        }
    }
    return QDialog::eventFilter(watched, event);
}
