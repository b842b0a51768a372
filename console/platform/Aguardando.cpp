#include "Aguardando.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <memory>

TFrmAguardar* FrmAguardar = nullptr;

namespace {

constexpr int clientWidth = 414;
constexpr int clientHeight = 117;
constexpr int panelMargin = 8;

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    QRect frame = window->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    window->move(frame.topLeft());
}

} // namespace

namespace Aguardando {

int panelWidth(int textWidth)
{
    // The text is measured in the overlay's font, then scaled down by 1.5 (rounded to
    // the nearest, halves to even) and given room for the animation and the margins.
    const long scaled = std::lrint(static_cast<double>(textWidth) / 1.5);
    return std::max<long>(panelMinWidth, scaled + 65);
}

int panelWidth(int textWidth, int oneLineWidth)
{
    return std::max(panelWidth(textWidth), std::min(oneLineWidth, oneLineLimit));
}

} // namespace Aguardando

WaitAnimation::WaitAnimation(QWidget* parent) : QWidget(parent), m_timer(new QTimer(this))
{
    m_timer->setInterval(80);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_frame = (m_frame + 1) % frameCount;
        update();
    });
}

void WaitAnimation::start()
{
    m_timer->start();
}

void WaitAnimation::stop()
{
    m_timer->stop();
    m_frame = frameCount - 1;
    update();
}

bool WaitAnimation::isPlaying() const
{
    return m_timer->isActive();
}

void WaitAnimation::paintEvent(QPaintEvent*)
{
    // A ring of dots whose bright one moves with the frame.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre = rect().center();
    const double radius = std::min(width(), height()) / 2.0 - 8;
    for (int i = 0; i < frameCount; ++i) {
        const double angle = 2 * M_PI * i / frameCount;
        const int distance = (m_frame - i + frameCount) % frameCount;
        QColor colour(0x59, 0x74, 0x91);
        colour.setAlphaF(std::max(0.15, 1.0 - distance / 6.0));
        painter.setBrush(colour);
        painter.setPen(Qt::NoPen);
        painter.drawEllipse(centre + QPointF(radius * std::cos(angle), radius * std::sin(angle)), 3.5, 3.5);
    }
}

TFrmAguardar::TFrmAguardar(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setObjectName(QStringLiteral("FrmAguardar"));
    resize(clientWidth, clientHeight);

    m_panFundo = new QFrame(this);
    m_panFundo->setObjectName(QStringLiteral("PanFundo"));
    // White with a 10-pixel border in the overlay's slate blue (BGR 9532505). The spacer
    // and the animation show the panel's white through them, not the windows' background.
    m_panFundo->setStyleSheet(
        QStringLiteral("QFrame#PanFundo { background: white; border: 10px solid #597491; }"
                       " QWidget#Bevel1, QWidget#AninAguardando { background: transparent; }"));
    m_panFundo->setGeometry(panelMargin, panelMargin, Aguardando::panelMinWidth, Aguardando::panelHeight);
    auto* layout = new QHBoxLayout(m_panFundo);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(0);
    m_aninAguardando = new WaitAnimation(m_panFundo);
    m_aninAguardando->setObjectName(QStringLiteral("AninAguardando"));
    m_aninAguardando->setFixedWidth(83);
    layout->addWidget(m_aninAguardando);
    auto* bevel = new QWidget(m_panFundo);
    m_bevel = bevel;
    bevel->setObjectName(QStringLiteral("Bevel1"));
    bevel->setFixedWidth(15);
    layout->addWidget(bevel);
    m_labMsg = new QLabel(QStringLiteral("Aguarde a operação no banco de dados"), m_panFundo);
    m_labMsg->setObjectName(QStringLiteral("LabMsg"));
    m_labMsg->setAlignment(Qt::AlignCenter);
    m_labMsg->setWordWrap(true);
    layout->addWidget(m_labMsg, 1);
    centreOnScreen(this);
}

TFrmAguardar::~TFrmAguardar() = default;

int TFrmAguardar::oneLineWidth(const QString& message)
{
    // The panel's border and margins, the animation and the spacer, then the text in
    // the label's own font (the style sheet's, once polished).
    ensurePolished();
    m_panFundo->ensurePolished();
    m_labMsg->ensurePolished();
    const QMargins frame = m_panFundo->contentsMargins();
    const QMargins inner = m_panFundo->layout()->contentsMargins();
    const int besides = frame.left() + frame.right() + inner.left() + inner.right() +
                        m_aninAguardando->minimumWidth() + m_bevel->minimumWidth();
    // A few pixels of slack: the label wraps as soon as its text is a pixel too wide.
    return besides + m_labMsg->fontMetrics().horizontalAdvance(message) + 2 * m_labMsg->margin() + 6;
}

void TFrmAguardar::takePanelBack()
{
    if (m_panFundo && m_panFundo->parentWidget() != this) {
        m_panFundo->setParent(this);
        m_panFundo->move(panelMargin, panelMargin);
        m_panFundo->show();
    }
}

bool TFrmAguardar::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
        // Every key pressed while the overlay is active is discarded.
        event->accept();
        return true;
    case QEvent::WindowActivate:
        if (m_aninAguardando)
            m_aninAguardando->start();
        QCoreApplication::processEvents();
        break;
    default:
        break;
    }
    return QWidget::event(event);
}

void ExibirMsgAguardando(QWidget* window, const QString& message)
{
    if (FrmAguardar && !FrmAguardar->PanFundo()) {
        // The window that held the panel went with it: start over with a new overlay.
        delete FrmAguardar;
        FrmAguardar = nullptr;
    }
    if (!FrmAguardar)
        FrmAguardar = new TFrmAguardar;
    QFrame* panel = FrmAguardar->PanFundo();
    FrmAguardar->ensurePolished();
    const int width = Aguardando::panelWidth(QFontMetrics(FrmAguardar->font()).horizontalAdvance(message),
                                             FrmAguardar->oneLineWidth(message));
    panel->resize(width, Aguardando::panelHeight);
    FrmAguardar->LabMsg()->setText(message);

    if (window) {
        // Integer halves truncated toward zero: a window smaller than the panel gives
        // negative offsets and the panel reaches past its edges.
        const QRect outer = window->frameGeometry();
        panel->setParent(window);
        panel->move((outer.width() - width) / 2, (outer.height() - Aguardando::panelHeight) / 2);
        panel->show();
        panel->raise();
        FrmAguardar->AninAguardando()->start();
    } else {
        FrmAguardar->takePanelBack();
        // The window grows with a wide message so that the panel is not cut.
        FrmAguardar->resize(std::max(clientWidth, width + 2 * panelMargin), clientHeight);
        centreOnScreen(FrmAguardar);
        FrmAguardar->show();
        FrmAguardar->raise();
        FrmAguardar->activateWindow();
        FrmAguardar->AninAguardando()->start();
    }
    QCoreApplication::processEvents();
}

void FecharMsgAguardando()
{
    if (!FrmAguardar)
        return;
    TFrmAguardar* overlay = FrmAguardar;
    FrmAguardar = nullptr;
    overlay->takePanelBack();
    overlay->close();
    centreOnScreen(overlay);
    delete overlay;
}

WaitProgress::WaitProgress(QWidget* window, QString text, bool shown, Clock clock)
    : m_window(window), m_text(std::move(text)), m_shown(shown), m_clock(std::move(clock))
{
    if (!m_clock) {
        auto started = std::make_shared<QElapsedTimer>();
        started->start();
        m_clock = [started] { return started->elapsed(); };
    }
}

WaitProgress::~WaitProgress()
{
    if (!m_open)
        return;
    FecharMsgAguardando();
    if (m_window)
        m_window->setEnabled(true);
}

void WaitProgress::show(int done, int total)
{
    if (!m_shown)
        return;
    const qint64 now = m_clock();
    if (m_open && done < total && now - m_shownAt < repaintEveryMs)
        return;
    m_shownAt = now;
    // The overlay lets the loop run to paint itself: no click may start anything
    // meanwhile.
    if (!m_open && m_window)
        m_window->setEnabled(false);
    m_open = true;
    ExibirMsgAguardando(m_window, QStringLiteral("%1: %2 de %3").arg(m_text).arg(done).arg(total));
}
