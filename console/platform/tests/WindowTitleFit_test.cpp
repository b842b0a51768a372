// Windows are shown wide enough for their titles.
#include "WindowTitleFit.h"

#include <QApplication>
#include <QDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QScreen>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace {

// The settings window showed "Configurações de ... ficado" and the reason prompt
// "Cance...vomel": at their own size the window manager had to cut their titles.
TEST(WindowTitleFit, ShowsEachTitledWindowWideEnoughForItsTitle)
{
    WindowTitleFit fit;
    qApp->installEventFilter(&fit);
    const QString application = QGuiApplication::applicationDisplayName();
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Carvomel"));
    QFont bold = QApplication::font("QMdiSubWindowTitleBar");
    bold.setBold(true);
    const auto shownTitle = [&](const QString& title) {
        return QFontMetrics(bold).horizontalAdvance(title + QStringLiteral(" \u2014 Carvomel"));
    };
    const int screenWidth = QGuiApplication::primaryScreen()->availableGeometry().width();

    for (const QString& title : {QStringLiteral("Configurações de Certificado"), QStringLiteral("Cancelamento")}) {
        QDialog dialog;
        dialog.setWindowTitle(title);
        (new QVBoxLayout(&dialog))->addWidget(new QLabel(QStringLiteral("x")));
        dialog.show();
        EXPECT_GT(dialog.width(), shownTitle(title)) << title.toStdString();
    }

    // No title bar, nothing to fit: the login keeps its own size.
    QDialog frameless(nullptr, Qt::Dialog | Qt::FramelessWindowHint);
    frameless.setWindowTitle(QStringLiteral("Configurações de Certificado"));
    frameless.resize(120, 80);
    frameless.show();
    EXPECT_EQ(frameless.width(), 120);

    // Wide enough already: left alone; a title longer than the screen: the screen's width.
    QDialog wide;
    wide.setWindowTitle(QStringLiteral("Curto"));
    wide.resize(screenWidth - 10, 80);
    wide.show();
    EXPECT_EQ(wide.width(), screenWidth - 10);
    QDialog endless;
    endless.setWindowTitle(QString(500, QLatin1Char('M')));
    endless.show();
    EXPECT_EQ(endless.width(), screenWidth);

    QGuiApplication::setApplicationDisplayName(application);
}

} // namespace
