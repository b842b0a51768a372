/*
 * Widens framed top-level windows and dialogs as they are shown, through one filter on the whole
 * application. widthFor measures the title as shown, in a bold title-bar font, plus a fixed
 * allowance for the bar's icon and buttons; eventFilter caps that at the screen's available width
 * and only ever makes a window wider.
 */
#include "WindowTitleFit.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>

#include <algorithm>

namespace {

// The window manager's icon and its minimise, maximise and close buttons.
constexpr int titleBarRoom = 160;

} // namespace

void WindowTitleFit::install()
{
    qApp->installEventFilter(new WindowTitleFit(qApp));
}

int WindowTitleFit::widthFor(const QString& windowTitle)
{
    // As Qt hands the title to the window manager on Linux (QPlatformWindow::formatWindowTitle).
    QString shown = windowTitle;
    const QString application = QGuiApplication::applicationDisplayName();
    // A display name N turns "Cancelamento" into "Cancelamento — N"; a title already ending with N
    // is left as it is.
    if (!application.isEmpty() && !shown.endsWith(application))
        shown += (shown.isEmpty() ? QString() : QStringLiteral(" \u2014 ")) + application;
    // Title bars are commonly drawn in bold.
    QFont font = QApplication::font("QMdiSubWindowTitleBar");
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(shown) + titleBarRoom;
}

bool WindowTitleFit::eventFilter(QObject* watched, QEvent* event)
{
    // The filter never consumes an event: each branch returns false.
    if (event->type() != QEvent::Show || !watched->isWidgetType())
        return false;
    auto* window = static_cast<QWidget*>(watched);
    if (!window->isWindow() || window->windowFlags().testFlag(Qt::FramelessWindowHint) ||
        window->windowState() & (Qt::WindowMaximized | Qt::WindowFullScreen))
        return false;
    const Qt::WindowType type = window->windowType();
    if (type != Qt::Window && type != Qt::Dialog)
        return false;
    int width = widthFor(window->windowTitle());
    if (const QScreen* screen = window->screen())
        width = std::min(width, screen->availableGeometry().width());
    // The window only ever grows, and never below its own minimum width.
    if (window->width() < width)
        window->resize(std::max(width, window->minimumWidth()), window->height());
    return false;
}
