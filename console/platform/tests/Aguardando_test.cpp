#include "Aguardando.h"
#include "Style.h"

#include <QApplication>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QScopeGuard>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

class WaitOverlayTest : public ::testing::Test {
protected:
    void TearDown() override { FecharMsgAguardando(); }

    static std::unique_ptr<QWidget> window(int width, int height)
    {
        auto w = std::make_unique<QWidget>();
        w->resize(width, height);
        w->show();
        return w;
    }
};

TEST_F(WaitOverlayTest, PanelWidthGrowsWithTheMessageBeyondItsMinimum)
{
    struct Case {
        int textWidth, panel;
    };
    const std::vector<Case> cases = {{0, 398}, {499, 398}, {500, 398}, {501, 399}, {900, 665}, {901, 666}};
    for (const auto& c : cases)
        EXPECT_EQ(Aguardando::panelWidth(c.textWidth), c.panel) << "text width " << c.textWidth;
    // Wider still for a message to stay on one line, up to a limit past which it wraps.
    EXPECT_EQ(Aguardando::panelWidth(300, 450), 450);
    EXPECT_EQ(Aguardando::panelWidth(300, 380), 398);
    EXPECT_EQ(Aguardando::panelWidth(600, 900), 640);
    EXPECT_EQ(Aguardando::panelWidth(900, 1100), 665);
}

// The batch's message with its count once wrapped "(0 de 3)" onto a second line, and
// the spacer beside the animation showed the windows' background as an empty block on
// the white panel. With the console's style, over a window and on its own.
TEST_F(WaitOverlayTest, TheMessageAndItsCountShowOnOneLineOnWhite)
{
    qApp->setStyleSheet(Style::styleSheet(Style::amethystKamri));
    const auto plain = qScopeGuard([] { qApp->setStyleSheet(QString()); });
    auto holder = window(1000, 700);
    const QString messages[] = {QStringLiteral("Transmitindo NFS-e para a Prefeitura...!  (0 de 3)"),
                                QStringLiteral("Transmitindo NFS-e para a Prefeitura...  (12 de 300)")};
    for (QWidget* over : {holder.get(), static_cast<QWidget*>(nullptr)}) {
        for (const QString& message : messages) {
            ExibirMsgAguardando(over, message);
            QCoreApplication::processEvents();
            QFrame* panel = FrmAguardar->PanFundo();
            panel->layout()->activate();
            QLabel* label = FrmAguardar->LabMsg();
            EXPECT_GE(label->contentsRect().width(), label->fontMetrics().horizontalAdvance(message))
                << message.toStdString() << (over ? " over a window" : " on its own");
            EXPECT_EQ(label->heightForWidth(label->width()), label->fontMetrics().height()) << message.toStdString();

            const QImage shot = panel->grab().toImage();
            const QWidget* bevel = panel->findChild<QWidget*>(QStringLiteral("Bevel1"));
            const QRect beside = bevel->geometry();
            int notWhite = 0;
            for (int y = beside.top(); y <= beside.bottom(); ++y)
                for (int x = beside.left(); x <= beside.right(); ++x)
                    notWhite += shot.pixelColor(x, y) != QColor(Qt::white);
            EXPECT_EQ(notWhite, 0) << "pixels beside the animation";
        }
        FecharMsgAguardando();
    }
}

// A run's count was painted, and the loop run, for every item: more CPU than most
// items' own work. It shows the first count, then a count at most every
// repaintEveryMs, and always the last one.
TEST_F(WaitOverlayTest, ARunsProgressIsPaintedAtAReadingPaceAndAtItsEnd)
{
    auto holder = window(800, 600);
    qint64 now = 1000;
    struct Step {
        qint64 at;
        int done;
        const char* shown;
    };
    const std::vector<Step> steps = {
        {1000, 0, "Gerando boletos: 0 de 5"}, {1010, 1, "Gerando boletos: 0 de 5"},
        {1099, 2, "Gerando boletos: 0 de 5"}, {1100, 3, "Gerando boletos: 3 de 5"},
        {1150, 4, "Gerando boletos: 3 de 5"}, {1160, 5, "Gerando boletos: 5 de 5"},
    };
    {
        WaitProgress progress(holder.get(), QStringLiteral("Gerando boletos"), true, [&now] { return now; });
        for (const Step& step : steps) {
            now = step.at;
            progress.show(step.done, 5);
            ASSERT_NE(FrmAguardar, nullptr);
            EXPECT_EQ(FrmAguardar->LabMsg()->text().toStdString(), step.shown) << "at " << step.at;
            EXPECT_FALSE(holder->isEnabled()) << "at " << step.at;
        }
    }
    EXPECT_EQ(FrmAguardar, nullptr);
    EXPECT_TRUE(holder->isEnabled());
}

TEST_F(WaitOverlayTest, LaysThePanelCentredOverTheGivenWindow)
{
    struct Case {
        int width, height;
        QPoint at;
    };
    // Integer halves toward zero, no clamping for windows smaller than the panel.
    const std::vector<Case> cases = {{800, 600, {201, 252}}, {801, 601, {201, 253}}, {200, 50, {-99, -22}}};
    // A child widget as the holder: its outer size is exactly the size given (a
    // top-level window's frame depends on the platform).
    auto top = window(1000, 800);
    for (const auto& c : cases) {
        auto holder = std::make_unique<QWidget>(top.get());
        holder->setGeometry(0, 0, c.width, c.height);
        holder->show();
        ExibirMsgAguardando(holder.get(), QStringLiteral("Transmitindo notas"));
        ASSERT_NE(FrmAguardar, nullptr);
        QFrame* panel = FrmAguardar->PanFundo();
        EXPECT_EQ(panel->parentWidget(), holder.get());
        EXPECT_EQ(panel->geometry(), QRect(c.at, QSize(398, 95))) << c.width << "x" << c.height;
        EXPECT_TRUE(panel->isVisible());
        EXPECT_FALSE(FrmAguardar->isVisible());
        EXPECT_EQ(FrmAguardar->LabMsg()->text(), "Transmitindo notas");
        EXPECT_TRUE(FrmAguardar->AninAguardando()->isPlaying());
        FecharMsgAguardando();
        EXPECT_EQ(FrmAguardar, nullptr);
        EXPECT_EQ(holder->findChild<QFrame*>(QStringLiteral("PanFundo")), nullptr) << "the panel left the window";
    }
}

TEST_F(WaitOverlayTest, ShowsItsOwnWindowInTheMiddleOfTheScreenWithoutAWindow)
{
    ExibirMsgAguardando(nullptr, QStringLiteral("Aguarde"));
    ASSERT_NE(FrmAguardar, nullptr);
    EXPECT_TRUE(FrmAguardar->isVisible());
    EXPECT_EQ(FrmAguardar->PanFundo()->parentWidget(), FrmAguardar);
    EXPECT_EQ(FrmAguardar->PanFundo()->geometry(), QRect(8, 8, 398, 95));
    EXPECT_EQ(FrmAguardar->frameGeometry().center(), FrmAguardar->screen()->availableGeometry().center());

    // A second call changes the message of the same overlay.
    TFrmAguardar* first = FrmAguardar;
    ExibirMsgAguardando(nullptr, QStringLiteral("Quase pronto"));
    EXPECT_EQ(FrmAguardar, first);
    EXPECT_EQ(FrmAguardar->LabMsg()->text(), "Quase pronto");

    FecharMsgAguardando();
    EXPECT_EQ(FrmAguardar, nullptr);
    FecharMsgAguardando();  // nothing left to close
    EXPECT_EQ(FrmAguardar, nullptr);
}

TEST_F(WaitOverlayTest, SurvivesTheHoldingWindowGoingFirst)
{
    // The holder takes the panel with it; neither closing nor showing again may touch
    // the freed panel.
    auto holder = window(600, 400);
    ExibirMsgAguardando(holder.get(), QStringLiteral("Aguarde"));
    holder.reset();
    ExibirMsgAguardando(nullptr, QStringLiteral("De novo"));
    ASSERT_NE(FrmAguardar, nullptr);
    EXPECT_EQ(FrmAguardar->LabMsg()->text(), "De novo");
    FecharMsgAguardando();

    auto other = window(600, 400);
    ExibirMsgAguardando(other.get(), QStringLiteral("Aguarde"));
    other.reset();
    FecharMsgAguardando();
    EXPECT_EQ(FrmAguardar, nullptr);
}

} // namespace
